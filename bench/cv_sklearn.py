"""The scikit-learn side of bench/cv_bench.sh, and its plot.

  cv_sklearn.py search DATA N JOBS LAMBDA...
      GridSearchCV(LinearSVC(loss="hinge", fit_intercept=False),
      {"C": [1 / (lambda N) ...]}, cv=5, n_jobs=JOBS) on the svmlight file
      DATA: prints "lambda L mean std" a lambda (the folds' accuracy) and
      "best lambda = L". The whole process is what the benchmark times.
  cv_sklearn.py plot ACCURACY_CSV PNG
      The mean accuracy against lambda with the folds' spread, a panel a set,
      a line a tool.
"""
import csv
import os
import sys


def search(data, n, jobs, lambdas):
    # The workers inherit the environment: no ConvergenceWarning a fit.
    os.environ["PYTHONWARNINGS"] = "ignore"
    import warnings

    warnings.simplefilter("ignore")
    from sklearn.datasets import load_svmlight_file
    from sklearn.model_selection import GridSearchCV
    from sklearn.svm import LinearSVC

    X, y = load_svmlight_file(data)
    cs = [1.0 / (float(l) * n) for l in lambdas]
    search = GridSearchCV(
        LinearSVC(loss="hinge", fit_intercept=False, dual=True),
        {"C": cs},
        cv=5,
        n_jobs=jobs,
    )
    search.fit(X, y)
    results = search.cv_results_
    for l, mean, std in zip(
        lambdas, results["mean_test_score"], results["std_test_score"]
    ):
        print("lambda %s %.6f %.6f" % (l, mean, std))
    print("best lambda = %s" % lambdas[search.best_index_])


def plot(accuracy_csv, png):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = list(csv.DictReader(open(accuracy_csv)))
    sets = sorted({r["set"] for r in rows})
    if not sets:
        print("no accuracy rows to plot", file=sys.stderr)
        return
    fig, axes = plt.subplots(1, len(sets), figsize=(5 * len(sets), 4),
                             squeeze=False)
    for ax, name in zip(axes[0], sets):
        for tool, color in [("cv", "C0"), ("scratch", "C1"),
                            ("liblinear", "C2"), ("sklearn", "C3")]:
            own = [r for r in rows if r["set"] == name and r["tool"] == tool]
            if not own:
                continue
            own.sort(key=lambda r: float(r["lambda"]))
            x = [float(r["lambda"]) for r in own]
            y = [float(r["mean_accuracy"]) for r in own]
            spread = [float(r["spread"]) if r["spread"] else 0.0 for r in own]
            ax.errorbar(x, y, yerr=spread, marker="o", markersize=3,
                        capsize=2, label=tool, color=color)
        ax.set_xscale("log")
        ax.set_xlabel("lambda")
        ax.set_ylabel("mean accuracy over 5 folds")
        ax.set_title(name)
        ax.legend()
    fig.tight_layout()
    fig.savefig(png, dpi=100)


def main(argv):
    if len(argv) >= 5 and argv[1] == "search":
        search(argv[2], int(argv[3]), int(argv[4]), argv[5:])
    elif len(argv) == 4 and argv[1] == "plot":
        plot(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
