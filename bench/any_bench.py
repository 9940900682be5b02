#!/usr/bin/python3
"""The helper of bench/any_bench.sh.

    any_bench.py data OUT_DIR
        writes scikit-learn's breast_cancer and digits (even against odd)
        as svmlight files, the features as they come, labels +1/-1; and the
        three sets new to the project: wine (class 0 against the rest),
        diabetes (raw, its target above the median against the rest) and
        make_classification's columns times factors from 1e-3 to 1e3.
    any_bench.py objective LAMBDA DATA MODEL
        the objective of a plain model file (or a weights line) on the data,
        to all its digits (math.fsum), which the tools print to six.
    any_bench.py lower LAMBDA DATA MODEL
        a dual objective built here from the model, a bound below the
        optimum that owes nothing to the tools: alpha_i = 1/n where the
        margin is below 1, 0 above, and at the kink the box-bounded least
        squares fit of w = (1/lambda) sum_i alpha_i y_i x_i.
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


# The sets new to the project, tabled apart from those it was built on.
NEW_SETS = ("wine", "diabetes", "scaled_classification")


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
    new_sets(out)


def new_sets(out):
    """Three more sets of unlike scales that the solvers were not tuned on."""
    import numpy
    from sklearn.datasets import load_diabetes, load_wine, make_classification
    wine = load_wine()  # columns from about 0.1 to 1700
    write(os.path.join(out, "wine"), wine.data,
          [1 if t == 0 else -1 for t in wine.target])
    diabetes = load_diabetes(scaled=False)  # age, sex 1/2, bmi, ..., 0.1-300
    median = numpy.median(diabetes.target)
    write(os.path.join(out, "diabetes"), diabetes.data,
          [1 if t > median else -1 for t in diabetes.target])
    x, y = make_classification(n_samples=2000, n_features=20,
                               n_informative=10, n_redundant=4,
                               flip_y=0.02, random_state=7)
    # Each column times its own factor, log-spread over 1e-3..1e3 and
    # assigned in a fixed shuffled order.
    factors = numpy.logspace(-3, 3, x.shape[1])
    numpy.random.RandomState(7).shuffle(factors)
    write(os.path.join(out, "scaled_classification"), x * factors,
          [1 if t == 1 else -1 for t in y])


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


def read_rows(data_path):
    rows = []
    for line in open(data_path):
        tokens = line.split()
        if tokens:
            rows.append((float(tokens[0]), {int(j): float(v) for j, v in (
                t.split(":") for t in tokens[1:])}))
    return rows


def lower(lam, data_path, model_path):
    import numpy
    from scipy.optimize import lsq_linear
    w = {}
    for line in open(model_path):
        for token in line.split():
            if ":" in token:
                j, v = token.split(":")
                w[int(j)] = float(v)
    rows = read_rows(data_path)
    n = len(rows)
    cols = sorted(set(w).union(*(x.keys() for _, x in rows)))
    where = {j: k for k, j in enumerate(cols)}
    margins = [1 - y * math.fsum(v * w.get(j, 0.0) for j, v in x.items())
               for y, x in rows]
    scale = max(1.0, max(abs(m) for m in margins))
    kink = [i for i, m in enumerate(margins) if abs(m) <= 1e-6 * scale]
    alpha = [1 / n if m > 0 else 0.0 for m in margins]
    for i in kink:
        alpha[i] = 0.0

    def image(a):  # (1/lambda) sum_i a_i y_i x_i, each coordinate by fsum
        terms = [[] for _ in cols]
        for ai, (y, x) in zip(a, rows):
            if ai:
                for j, v in x.items():
                    terms[where[j]].append(ai * y * v)
        return numpy.array([math.fsum(t) / lam for t in terms])

    if kink:
        a = numpy.zeros((len(cols), len(kink)))
        for k, i in enumerate(kink):
            y, x = rows[i]
            for j, v in x.items():
                a[where[j], k] = y * v / lam
        target = numpy.array([w.get(j, 0.0) for j in cols]) - image(alpha)
        fit = lsq_linear(a, target, bounds=(0, 1 / n), tol=1e-13,
                         max_iter=10000)
        for k, i in enumerate(kink):
            alpha[i] = min(max(float(fit.x[k]), 0.0), 1 / n)
    v = image(alpha)
    print("%.17g" % (math.fsum(alpha) -
                     lam / 2 * math.fsum(float(t) * float(t) for t in v)))


def summary(runs_path, optima_path, out):
    optima = {(r["set"], r["lambda"]): r for r in csv.DictReader(
        open(optima_path))}
    runs = {}
    for r in csv.DictReader(open(runs_path)):
        runs.setdefault((r["set"], r["lambda"], r["tool"]), []).append(r)
    head = ["| set | lambda | tool | iterations | min s | median s | "
            "objective | above optimum | printed gap | gap bounds it |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    known, new = list(head), list(head)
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
        (new if name in NEW_SETS else known).append(
            "| %s | %s | %s | %s | %.3f | %.3f | %.9g | %+.3g%% | %s | %s |"
            % (name, lam, tool, rs[-1]["iterations"], min(seconds),
               statistics.median(seconds), obj, 100 * above, gap or "-",
               bounds))
    certified = ["| set | lambda | optimum | its dual objective | "
                 "dual objective built here | optimum above it |",
                 "|---|---|---|---|---|---|"]
    for (name, lam), o in optima.items():
        ind = o.get("independent_lower") or ""
        width = "-" if ind == "" else "%.2g" % (
            (float(o["optimum"]) - float(ind)) / float(o["optimum"]))
        certified.append("| %s | %s | %.12g | %s | %s | %s |" % (
            name, lam, float(o["optimum"]), o["lower"], ind or "-", width))
    lines = known + ["", "The three sets new to the project "
                     "(any_bench.py's NEW_SETS):", ""] + new + [
        "", "The optima (train -solver newton -tol 1e-9), bounded below by "
        "their own dual objective and, up to 5,000 rows, by a dual point "
        "built by any_bench.py lower:", ""] + certified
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
    across = min(4, len(sets))
    down = -(-len(sets) // across)
    fig, grid = plt.subplots(down, across, figsize=(4 * across, 3.6 * down),
                             squeeze=False)
    axes = [ax for line in grid for ax in line]
    for ax in axes[len(sets):]:
        ax.set_visible(False)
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
    for line in grid:
        line[0].set_ylabel("relative gap / distance to the optimum")
    axes[len(sets) - 1].legend(fontsize=6)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "any.png"), dpi=110)


if __name__ == "__main__":
    if sys.argv[1] == "data":
        data(sys.argv[2])
    elif sys.argv[1] == "objective":
        objective(float(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "lower":
        lower(float(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        summary(sys.argv[2], sys.argv[3], sys.argv[4])
