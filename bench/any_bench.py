#!/usr/bin/python3
"""The helper of bench/any_bench.sh.

    any_bench.py data OUT_DIR
        writes scikit-learn's breast_cancer and digits (even against odd)
        as svmlight files, the features as they come, labels +1/-1.
    any_bench.py objective LAMBDA DATA MODEL
        the objective of a plain model file (or a weights line) on the data,
        to all its digits (math.fsum), which the tools print to six.
    any_bench.py summary RUNS_CSV OPTIMA_CSV OUT_DIR
        the table (min and median seconds, distance to the optimum, whether
        the printed gap bounds it) and the plot of the relative gap against
        seconds.
"""
import csv
import math
import os
import statistics
import sys


def write(path, x, y):
    with open(path, "w") as f:
        for row, label in zip(x, y):
            pairs = " ".join("%d:%.17g" % (j + 1, v)
                             for j, v in enumerate(row) if v != 0)
            f.write("%s %s\n" % ("+1" if label > 0 else "-1", pairs))


def data(out):
    from sklearn.datasets import load_breast_cancer, load_digits
    os.makedirs(out, exist_ok=True)
    cancer = load_breast_cancer()
    write(os.path.join(out, "breast_cancer"), cancer.data,
          [1 if t == 1 else -1 for t in cancer.target])
    digits = load_digits()
    write(os.path.join(out, "digits"), digits.data,
          [1 if t % 2 == 0 else -1 for t in digits.target])


def objective(lam, data_path, model_path):
    w = {}
    for line in open(model_path):
        for token in line.split():
            if ":" in token:
                j, v = token.split(":")
                w[int(j)] = float(v)
    losses = []
    for line in open(data_path):
        tokens = line.split()
        if not tokens:
            continue
        y = float(tokens[0])
        m = math.fsum(float(v) * w.get(int(j), 0.0)
                      for j, v in (t.split(":") for t in tokens[1:]))
        losses.append(max(0.0, 1 - y * m))
    norm = math.fsum(v * v for v in w.values())
    print("%.17g" % (lam / 2 * norm + math.fsum(losses) / len(losses)))


def summary(runs_path, optima_path, out):
    optima = {(r["set"], r["lambda"]): r for r in csv.DictReader(
        open(optima_path))}
    runs = {}
    for r in csv.DictReader(open(runs_path)):
        runs.setdefault((r["set"], r["lambda"], r["tool"]), []).append(r)
    lines = ["| set | lambda | tool | iterations | min s | median s | "
             "objective | above optimum | printed gap | gap bounds it |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    rows = []
    for (name, lam, tool), rs in runs.items():
        o = optima[(name, lam)]
        best, lower = float(o["optimum"]), float(o["lower"])
        seconds = [float(r["seconds"]) for r in rs]
        obj = float(rs[-1]["objective"])
        gap = rs[-1]["gap"]
        above = (obj - best) / best
        bounds = "-" if gap == "" else (
            "yes" if obj - best <= float(gap) * (1 + 1e-9) + 1e-15 else "NO")
        rows.append([name, lam, tool, rs[-1]["iterations"], min(seconds),
                     statistics.median(seconds), obj, above,
                     gap, bounds])
        lines.append("| %s | %s | %s | %s | %.3f | %.3f | %.9g | %+.3g%% | "
                     "%s | %s |" % (name, lam, tool, rs[-1]["iterations"],
                                    min(seconds), statistics.median(seconds),
                                    obj, 100 * above, gap or "-", bounds))
    with open(os.path.join(out, "any.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "any.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["set", "lambda", "tool", "iterations", "min_s",
                    "median_s", "objective", "above_optimum", "printed_gap",
                    "gap_bounds"])
        w.writerows(rows)
    print("\n".join(lines))
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    sets = sorted({(k[0], k[1]) for k in runs})
    fig, axes = plt.subplots(1, len(sets), figsize=(4 * len(sets), 3.6))
    for ax, (name, lam) in zip(axes, sets):
        best = float(optima[(name, lam)]["optimum"])
        for (n2, l2, tool), rs in sorted(runs.items()):
            if (n2, l2) != (name, lam):
                continue
            s = statistics.median(float(r["seconds"]) for r in rs)
            obj = float(rs[-1]["objective"])
            ax.scatter([s], [max((obj - best) / best, 1e-7)], label=tool)
        trace = os.path.join(out, "%s.%s.trace" % (name, lam))
        if os.path.exists(trace):
            xs, ys, names = [], [], []
            for line in open(trace):
                f = line.rstrip("\n").split("\t")
                if f[0] == "iteration":
                    names = f
                elif line[0].isdigit():
                    row = dict(zip(names, f))
                    xs.append(float(row["wall_seconds"]))
                    ys.append(float(row["duality_gap"]) /
                              float(row["objective"]))
            ax.plot(xs, ys, lw=0.8, label="dual's gap (trace)")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title("%s, lambda %s" % (name, lam), fontsize=9)
        ax.set_xlabel("seconds")
    axes[0].set_ylabel("relative gap / distance to the optimum")
    axes[-1].legend(fontsize=6)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "any.png"), dpi=110)


if __name__ == "__main__":
    if sys.argv[1] == "data":
        data(sys.argv[2])
    elif sys.argv[1] == "objective":
        objective(float(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        summary(sys.argv[2], sys.argv[3], sys.argv[4])
