#!/usr/bin/python3
"""Continued trainings of the dual solver: what they end with and the
rounds they take, against a training from zero. No timing: every figure is
deterministic, the same bits on any load.

  1. train -epochs 1 a8a m0, then train -epochs 1 -init m0 a8a m1: both
     objectives; one round from the model of the default -tol.
  2. For a8a and w8a, from models of 1 round, of -tol 0.01, of the default
     -tol and of -tol 1e-8: the rounds to the default -tol, and D and the
     objective after 1 round, against the same from zero.
  3. LinearSVM().partial_fit(a8a) four times: each call's objective, and
     the optimum (train -tol 1e-8 -epochs 100000).
  4. train -epochs E -init m (m of -epochs E) against m, each problem's
     objective, E = 1, 2, 5: a8a and w8a, plain and with -bias 1 -w 1 2,
     and a8a of three classes (5 for -1, and 0 and 1 in turn for 1).
  5. w8a with a fixed random fifth held out: partial_fit over 5 chunks of
     the rest, 3 passes, the held-out accuracy after each chunk (chunks of
     a random order and of the file's order, which is sorted by label),
     against one fit on the four fifths.

    PYTHONPATH=build/python bench/warm_start.py --build build \
        --data ../shared/data --out bench/out/warm
"""

import argparse
import os
import re
import subprocess
import warnings

import numpy as np


def train(build, args):
    """train's printed fields, by name."""
    r = subprocess.run([os.path.join(build, "train"), *args],
                       capture_output=True, text=True, check=True)
    return {k: float(v) for k, v in
            re.findall(r"^([a-z ]+) = (\S+)$", r.stdout, re.M)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--data", default="../shared/data")
    parser.add_argument("--out", default="bench/out/warm")
    a = parser.parse_args()
    os.makedirs(a.out, exist_ok=True)
    a8a, w8a = (os.path.join(a.data, n) for n in ("a8a", "w8a"))
    out = lambda name: os.path.join(a.out, name)

    m0 = train(a.build, ["-epochs", "1", a8a, out("m0")])
    m1 = train(a.build, ["-epochs", "1", "-init", out("m0"), a8a, out("m1")])
    print(f"a8a: -epochs 1: {m0['objective']:.6f}; "
          f"-epochs 1 -init m0: {m1['objective']:.6f}")
    best = train(a.build, [a8a, out("a8a.default")])
    one = train(a.build, ["-epochs", "1", "-init", out("a8a.default"), a8a,
                          out("m2")])
    print(f"a8a: the default -tol's model {best['objective']:.6f}, "
          f"one round on: {one['objective']:.6f}")

    print("set\tstart\trounds to -tol\tobjective\tD after 1\t"
          "objective after 1")
    for name, path in (("a8a", a8a), ("w8a", w8a)):
        starts = {"1 round": ["-epochs", "1"], "-tol 0.01": ["-tol", "0.01"],
                  "default -tol": [], "-tol 1e-8": ["-tol", "1e-8", "-epochs",
                                                    "100000"]}
        zero = train(a.build, [path, out("zero")])
        zero1 = train(a.build, ["-epochs", "1", path, out("zero1")])
        print(f"{name}\tzero\t{zero['rounds']:.0f}\t{zero['objective']:.6f}"
              f"\t{zero1['dual objective']:.6f}\t{zero1['objective']:.6f}")
        for label, args in starts.items():
            model = out(f"{name}.{label.replace(' ', '_')}")
            train(a.build, [*args, path, model])
            to_tol = train(a.build, ["-init", model, path, out("x")])
            after1 = train(a.build, ["-epochs", "1", "-init", model, path,
                                     out("x")])
            print(f"{name}\tfrom {label}\t{to_tol['rounds']:.0f}\t"
                  f"{to_tol['objective']:.6f}\t"
                  f"{after1['dual objective']:.6f}\t"
                  f"{after1['objective']:.6f}")

    three = out("a8a.three")
    with open(a8a) as f, open(three, "w") as t:
        for i, line in enumerate(f):
            label, rest = line.split(" ", 1)
            t.write(f"{5 if label == '-1' else i % 2} {rest}")
    worst = 0.0
    for name, path, options in (
            ("a8a", a8a, []), ("a8a", a8a, ["-bias", "1", "-w", "1", "2"]),
            ("w8a", w8a, []), ("w8a", w8a, ["-bias", "1", "-w", "1", "2"]),
            ("a8a, three classes", three, ["-bias", "1", "-w", "5", "2"])):
        for epochs in ("1", "2", "5"):
            run = lambda *extra: subprocess.run(
                [os.path.join(a.build, "train"), "-epochs", epochs, *options,
                 *extra], capture_output=True, text=True, check=True).stdout
            first = run(path, out("e0"))
            then = run("-init", out("e0"), path, out("e1"))
            before, after = (
                [float(v) for v in re.findall(r"^objective = (\S+)$", text,
                                              re.M)]
                for text in (first, then))
            worst = max([worst] + [b / a - 1 for a, b in zip(before, after)])
            print(f"{name} {' '.join(options)} -epochs {epochs}: "
                  + ", ".join(f"{a:.6f} -> {b:.6f}"
                              for a, b in zip(before, after)))
    print(f"-init: the largest rise of an objective: {worst:.3g}")

    import brisvel
    warnings.simplefilter("ignore")
    optimum = train(a.build, ["-tol", "1e-8", "-epochs", "100000", a8a,
                              out("a8a.optimum")])
    X, y = brisvel.read_data(a8a)
    model = brisvel.LinearSVM()
    calls = []
    for _ in range(4):
        model.partial_fit(X, y, classes=[-1, 1])
        calls.append(model.objective_)
    print("a8a partial_fit x4: " + ", ".join(f"{o:.6f}" for o in calls) +
          f"; optimum {optimum['objective']:.6f} (D "
          f"{optimum['dual objective']:.6f}); last "
          f"{100 * (calls[-1] / optimum['objective'] - 1):.2f}% above")

    X, y = brisvel.read_data(w8a)
    order = np.random.default_rng(0).permutation(X.shape[0])
    test, rest = order[:X.shape[0] // 5], order[X.shape[0] // 5:]
    for label, rows in (("random order", rest), ("file order", np.sort(rest))):
        for solver in ("dual", "sgd"):
            model = brisvel.LinearSVM(solver=solver)
            accuracy = []
            for _ in range(3):
                for chunk in np.array_split(rows, 5):
                    model.partial_fit(X[chunk], y[chunk], classes=[-1, 1])
                    accuracy.append(model.score(X[test], y[test]))
            print(f"w8a 5 chunks ({label}), {solver}, held-out accuracy: " +
                  " ".join(f"{v:.4f}" for v in accuracy))
    whole = brisvel.LinearSVM().fit(X[rest], y[rest])
    print(f"w8a one fit on the four fifths: {whole.score(X[test], y[test]):.4f}")


if __name__ == "__main__":
    main()
