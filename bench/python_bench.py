"""The Python package against scikit-learn, run by bench/python_bench.sh
(make bench-python), which gives the data and the thread counts. Each
command prints one JSON object of figures; every time is a median of
alternating rounds of wall time within one process.

  load TRAIN ROUNDS            read_data against load_svmlight_file
  fit TRAIN LAMBDA ROUNDS OPT  time to within 1% of the optimum OPT (the
                               objective of LinearSVC at tolerance 1e-3,
                               which `optimum` computes)
  optimum TRAIN LAMBDA         that objective
  accuracy TRAIN TEST LAMBDA   test accuracy of all three, trained to within
                               1% of the optimum and at their defaults
  report OUT                   the figures of OUT/python-*.json as
                               OUT/python.csv and a Markdown table
  in_memory TRAIN LAMBDA ROUNDS TRAIN_TOOL
                               LinearSVM.fit to within 1% of its certified
                               optimum, the data in memory, against one
                               epoch of SGDClassifier and against the
                               shell's training of the same (whole process
                               less test_objective's, which reads the file
                               and scores the model once), alternating; the
                               fit's peak memory
  peak NPZ LAMBDA EPOCHS       (in_memory's child) the memory of one fit
"""

import json
import os
import statistics
import sys
import time
import warnings

import numpy as np
from sklearn.datasets import load_svmlight_file
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import SGDClassifier
from sklearn.svm import LinearSVC

import brisvel

warnings.simplefilter("ignore", ConvergenceWarning)


def seconds(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def medians(runs, rounds):
    """Each run timed once a round, the runs alternating; their medians."""
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            times[name].append(seconds(run))
    return {name: statistics.median(t) for name, t in times.items()}


def load(train, rounds):
    times = medians({
        "read_data_s": lambda: brisvel.read_data(train),
        "load_svmlight_file_s":
            lambda: load_svmlight_file(train, zero_based=True),
    }, int(rounds))
    times["threads"] = brisvel._core.worker_threads()
    times["speedup"] = times["load_svmlight_file_s"] / times["read_data_s"]
    return times


def svc(lam, n, max_iter, tol=1e-3):
    return LinearSVC(loss="hinge", C=1 / (lam * n), fit_intercept=False,
                     dual=True, tol=tol, max_iter=max_iter, random_state=0)


def sgd(lam, epochs):
    return SGDClassifier(loss="hinge", alpha=lam, fit_intercept=False,
                         max_iter=epochs, tol=None, random_state=0)


def ours(lam, iterations):
    return brisvel.LinearSVM(alpha=lam, n_iter=iterations, fit_intercept=False)


def best_objective(X, y, lam):
    model = svc(lam, X.shape[0], 100000).fit(X, y)
    return brisvel.objective(X, y, model.coef_, lam)


def optimum(train, lam):
    X, y = brisvel.read_data(train)
    return {"optimum": best_objective(X, y, float(lam))}


def within_one_percent(X, y, lam, best):
    """For each estimator, the fewest iterations, epochs or passes whose fit
    reaches 1.01 * best (None when none does up to the cap), the objective
    of that fit (or of the last tried) and the unfitted model."""
    goal = best * 1.01
    n = X.shape[0]
    makers = {
        "LinearSVM": (lambda count: ours(lam, count),
                      range(50000, 20000001, 50000), "iterations"),
        "SGDClassifier": (lambda count: sgd(lam, count), range(1, 51),
                          "epochs"),
        "LinearSVC": (lambda count: svc(lam, n, count), range(1, 201),
                      "max_iter"),
    }
    found = {}
    for name, (make, counts, unit) in makers.items():
        for count in counts:
            model = make(count)
            objective = brisvel.objective(X, y, model.fit(X, y).coef_, lam)
            if objective <= goal:
                break
        else:
            count = None
        found[name] = {unit: count, "objective": objective,
                       "model": make(count) if count else None}
    return found


def fit(train, lam, rounds, best):
    X, y = brisvel.read_data(train)
    lam, best = float(lam), float(best)
    found = within_one_percent(X, y, lam, best)
    runs = {name: lambda model=f["model"]: model.fit(X, y)
            for name, f in found.items() if f["model"] is not None}
    times = medians(runs, int(rounds))
    figures = {"optimum": best, "goal": best * 1.01}
    for name, f in found.items():
        figures[name] = {k: v for k, v in f.items() if k != "model"}
        figures[name]["fit_s"] = times.get(name)
    return figures


def accuracy(train, test, lam):
    """Each estimator trained to within 1% of the training set's optimum,
    and at its defaults (with this lambda), scored on the test set."""
    lam = float(lam)
    columns = max(brisvel.read_data(path)[0].shape[1]
                  for path in (train, test))
    X, y = brisvel.read_data(train, n_features=columns)
    test_X, test_y = brisvel.read_data(test, n_features=columns)
    best = best_objective(X, y, lam)
    defaults = {
        "LinearSVM": brisvel.LinearSVM(alpha=lam, fit_intercept=False),
        "SGDClassifier": SGDClassifier(loss="hinge", alpha=lam,
                                       fit_intercept=False, random_state=0),
        "LinearSVC": LinearSVC(loss="hinge", C=1 / (lam * X.shape[0]),
                               fit_intercept=False, random_state=0),
    }
    figures = {"optimum": best}
    for name, f in within_one_percent(X, y, lam, best).items():
        figures[name] = {k: v for k, v in f.items() if k != "model"}
        for kind, model in (("", f["model"]), ("default_", defaults[name])):
            if model is not None:
                model.fit(X, y)
                figures[name][kind + "accuracy"] = model.score(test_X,
                                                               test_y)
                figures[name][kind + "objective"] = brisvel.objective(
                    X, y, model.coef_, lam)
    return figures


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak(npz, lam, epochs):
    """One fit on a matrix loaded whole: the input's and model's bytes, the
    resident memory before the fit and its most during the fit (sampled
    every 0.2 ms by a thread, which runs while the fit has released the
    interpreter's lock)."""
    import threading
    import scipy.sparse as sp
    X = sp.load_npz(npz).tocsr()
    y = np.load(npz + ".y.npy")
    before = rss_bytes()
    most = [before]
    done = threading.Event()

    def sample():
        while not done.is_set():
            most[0] = max(most[0], rss_bytes())
            time.sleep(0.0002)

    sampler = threading.Thread(target=sample)
    sampler.start()
    model = brisvel.LinearSVM(alpha=float(lam), epochs=int(epochs)).fit(X, y)
    done.set()
    sampler.join()
    return {"input_bytes": X.data.nbytes + X.indices.nbytes + X.indptr.nbytes,
            "model_bytes": model.coef_.nbytes, "rss_before": before,
            "rss_most": most[0]}


def in_memory(train, lam, rounds, tool):
    import subprocess
    import tempfile
    import scipy.sparse as sp
    lam, rounds = float(lam), int(rounds)
    X, y = brisvel.read_data(train)
    best = brisvel.objective(
        X, y, brisvel.LinearSVM(alpha=lam, tol=1e-6).fit(X, y).coef_, lam)
    for epochs in range(1, 101):
        model = brisvel.LinearSVM(alpha=lam, epochs=epochs).fit(X, y)
        if brisvel.objective(X, y, model.coef_, lam) <= 1.01 * best:
            break
    folder = tempfile.mkdtemp()
    model_file = f"{folder}/model"
    shell = [tool, "-q", "-lambda", repr(lam), "-epochs", str(epochs), train,
             model_file]
    reading = [os.path.join(os.path.dirname(tool), "test_objective"),
               "-lambda", repr(lam), train, model_file]
    runs = {
        "fit_s": lambda: brisvel.LinearSVM(alpha=lam, epochs=epochs).fit(X, y),
        "sgd_epoch_s": lambda: sgd(lam, 1).fit(X, y),
        "shell_s": lambda: subprocess.run(shell, check=True),
        "shell_read_s": lambda: subprocess.run(reading, check=True,
                                               capture_output=True),
    }
    times = medians(runs, rounds)
    times["shell_training_s"] = times["shell_s"] - times["shell_read_s"]
    npz = f"{folder}/x.npz"
    sp.save_npz(npz, X, compressed=False)
    np.save(npz + ".y.npy", y)
    del X, y
    memory = json.loads(subprocess.run(
        [sys.executable, __file__, "peak", npz, repr(lam), str(epochs)],
        check=True, capture_output=True, text=True).stdout)
    return {"epochs": epochs, "optimum": best, **times,
            "fit_per_shell_training": times["fit_s"] / times["shell_training_s"],
            "fit_per_sgd_epoch": times["fit_s"] / times["sgd_epoch_s"],
            **memory,
            # The input and what the fit holds beyond what was resident,
            # over the input and the model (target 1.1).
            "fit_memory_ratio": (memory["input_bytes"] + memory["rss_most"]
                                 - memory["rss_before"])
            / (memory["input_bytes"] + memory["model_bytes"]),
            "load": open("/proc/loadavg").read().split()[:3]}


def verdict(value, target):
    return "met" if value is not None and value >= target else "not met"


def report(out):
    def figures(name):
        try:
            with open(f"{out}/python-{name}.json") as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    every, one, fits, acc = (figures(name) for name in
                             ("load-all", "load-one", "fit", "accuracy"))
    theirs = {name: fits[name].get("fit_s")
              for name in ("SGDClassifier", "LinearSVC")}
    reached = {name: s for name, s in theirs.items() if s is not None}
    faster = min(reached, key=reached.get) if reached else None
    ours_fit = fits["LinearSVM"].get("fit_s")
    ours_total = every["read_data_s"] + ours_fit if ours_fit else None
    their_total = (every["load_svmlight_file_s"] + reached[faster]
                   if faster else None)
    total_ratio = (their_total / ours_total
                   if ours_total and their_total else None)
    rows = [
        ("read_data_all_threads_s", every["read_data_s"],
         every["load_svmlight_file_s"], every["speedup"], 20),
        ("read_data_one_thread_s", one["read_data_s"],
         one["load_svmlight_file_s"], one["speedup"], 5),
        ("load_and_fit_to_1pct_s", ours_total, their_total, total_ratio, 5),
        ("fit_to_1pct_s", ours_fit, reached.get(faster),
         reached[faster] / ours_fit if faster and ours_fit else None, None),
    ]
    with open(f"{out}/python.csv", "w") as f:
        f.write("metric,brisvel,scikit-learn,ratio,target,verdict\n")
        for name, a, b, ratio, target in rows:
            f.write(f"{name},{a},{b},{ratio},"
                    f"{'>=' + str(target) if target else ''},"
                    f"{verdict(ratio, target) if target else ''}\n")
        for name in ("LinearSVM", "SGDClassifier", "LinearSVC"):
            (unit, count), = [(k, v) for k, v in fits[name].items()
                              if k not in ("objective", "fit_s")]
            f.write(f"{name}_{unit}_to_1pct,{count},,,,\n")
            f.write(f"{name}_objective_reached,{fits[name]['objective']},"
                    f",,<={fits['goal']},\n")
            if acc:
                f.write(f"{name}_a9a_test_accuracy_trained_to_1pct,"
                        f"{acc[name].get('accuracy')},,,,\n")
                f.write(f"{name}_a9a_test_accuracy_defaults,"
                        f"{acc[name]['default_accuracy']},,,,\n")

    def s(value):
        return "-" if value is None else f"{value:.3f} s"

    caps = {"iterations": "20,000,000 iterations", "epochs": "50 epochs",
            "max_iter": "200 passes"}

    def needs(unit, count):
        return (f"not in {caps[unit]}" if count is None else
                f"{count:,} {unit}")

    print(f"| | brisvel | scikit-learn | ratio | target |")
    print(f"|---|---:|---:|---:|---|")
    print(f"| load, {every['threads']} threads | {s(every['read_data_s'])} "
          f"| {s(every['load_svmlight_file_s'])} | {every['speedup']:.1f}x "
          f"| 20x: {verdict(every['speedup'], 20)} |")
    print(f"| load, 1 thread | {s(one['read_data_s'])} "
          f"| {s(one['load_svmlight_file_s'])} | {one['speedup']:.1f}x "
          f"| 5x: {verdict(one['speedup'], 5)} |")
    if total_ratio:
        print(f"| load + fit to 1% | {s(ours_total)} | {s(their_total)} "
              f"({faster}) | {total_ratio:.1f}x "
              f"| 5x: {verdict(total_ratio, 5)} |")
    print()
    print("| fit to within 1% of the optimum | needs | fit | objective |")
    print("|---|---:|---:|---:|")
    for name in ("LinearSVM", "SGDClassifier", "LinearSVC"):
        (unit, count), = [(k, v) for k, v in fits[name].items()
                          if k not in ("objective", "fit_s")]
        print(f"| {name} | {needs(unit, count)} "
              f"| {s(fits[name].get('fit_s'))} "
              f"| {fits[name]['objective']:.5f} |")
    print(f"\noptimum {fits['optimum']:.6f}, goal {fits['goal']:.6f}")
    if acc:
        print("\n| a8a, then a9a.t | trained to 1% | test accuracy "
              "| at its defaults | test accuracy |")
        print("|---|---:|---:|---:|---:|")
        for name in ("LinearSVM", "SGDClassifier", "LinearSVC"):
            f = acc[name]
            (unit, count), = [(k, v) for k, v in f.items()
                              if k in ("iterations", "epochs", "max_iter")]
            reached = needs(unit, count)
            trained = (f"{100 * f['accuracy']:.2f}%" if "accuracy" in f
                       else "-")
            print(f"| {name} | {reached} | {trained} "
                  f"| objective {f['default_objective']:.5f} "
                  f"| {100 * f['default_accuracy']:.2f}% |")
        print(f"\na8a's optimum {acc['optimum']:.6f}")
    return None


if __name__ == "__main__":
    commands = {"load": load, "fit": fit, "optimum": optimum,
                "accuracy": accuracy, "report": report,
                "in_memory": in_memory, "peak": peak}
    result = commands[sys.argv[1]](*sys.argv[2:])
    if result is not None:
        print(json.dumps(result))
