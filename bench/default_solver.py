#!/usr/bin/python3
"""Which solver is the default: whole processes at their defaults.

For each set at lambda 1e-4 and 1e-5, ROUNDS alternating rounds of

  dual       train -q -lambda L            (the dual solver, its default -tol)
  sgd        train -q -solver sgd -lambda L (passes, their default -tol)
  liblinear  liblinear-train -q -s 3 -B -1 -c 1/(L n)  (its default tolerance)

and each one's distance to the optimum (liblinear-train -e 1e-6, scored by
test_objective), printed one line a set and lambda: median and minimum wall
seconds, the gap in percent, and the ratios of the medians.

    bench/default_solver.py --build build-bench --rounds 5 \
        --set syn200k=bench/out/train.txt --set a8a=../shared/data/a8a \
        --set w8a=../shared/data/w8a --out bench/out/default
"""

import argparse
import os
import statistics
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def liblinear_weights(model, out):
    subprocess.run(["bash", "-c", f'source "{HERE}/common.sh"; '
                    f'liblinear_weights "{model}" > "{out}"'], check=True)


def objective(build, data, model, lam):
    with open(model) as f:
        if f.readline().startswith("solver_type"):
            liblinear_weights(model, model + ".weights")
            model += ".weights"
    r = subprocess.run([build + "/test_objective", "-lambda", repr(lam), data,
                        model], capture_output=True, text=True, check=True)
    return float(r.stdout.split()[-1])


def seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, capture_output=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--set", action="append", required=True,
                        help="NAME=FILE")
    parser.add_argument("--out", default="bench/out/default")
    a = parser.parse_args()
    os.makedirs(a.out, exist_ok=True)
    print("load", os.getloadavg()[0], flush=True)
    for entry in a.set:
        name, data = entry.split("=", 1)
        with open(data) as f:
            n = sum(1 for _ in f)
        for lam in (1e-4, 1e-5):
            c = repr(1 / (lam * n))
            optimum = os.path.join(a.out, f"{name}.{lam:g}.optimum.model")
            if not os.path.exists(optimum):
                subprocess.run(["liblinear-train", "-q", "-s", "3", "-B", "-1",
                                "-e", "1e-6", "-c", c, data, optimum],
                               check=True)
            best = objective(a.build, data, optimum, lam)
            model = os.path.join(a.out, "{}.model")
            commands = {
                "dual": [a.build + "/train", "-q", "-lambda", repr(lam), data,
                         model.format("dual")],
                "sgd": [a.build + "/train", "-q", "-solver", "sgd", "-lambda",
                        repr(lam), data, model.format("sgd")],
                "liblinear": ["liblinear-train", "-q", "-s", "3", "-B", "-1",
                              "-c", c, data, model.format("liblinear")],
            }
            times = {k: [] for k in commands}
            for _ in range(a.rounds):
                for k, command in commands.items():
                    times[k].append(seconds(command))
            median = {k: statistics.median(v) for k, v in times.items()}
            line = [f"{name} lambda {lam:g}"]
            for k, command in commands.items():
                gap = (objective(a.build, data, command[-1], lam) - best) / best
                line.append(f"{k} {median[k]:.3f} s (min {min(times[k]):.3f}) "
                            f"gap {100 * gap:.3f}%")
            line.append(f"dual/liblinear {median['dual'] / median['liblinear']:.2f}")
            line.append(f"dual/sgd {median['dual'] / median['sgd']:.2f}")
            print("; ".join(line), flush=True)
    print("load", os.getloadavg()[0], flush=True)


if __name__ == "__main__":
    main()
