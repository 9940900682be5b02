"""The Python side of bench/classes_bench.sh: the data files of digits and
iris from sklearn.datasets, LinearSVC's accuracy and objectives on them,
LinearSVM's model file for the same training as train's, and the accuracy
and balanced accuracy of a predictions file.
  classes_bench.py write OUT
  classes_bench.py compare NAME OUT LAMBDA ITERS
  classes_bench.py balanced TEST PREDICTIONS
  classes_bench.py at_once OUT    digits (all of it, features / 16) and a
                                  generated set of 50 classes, for the
                                  classes trained at once"""

import json
import sys
import warnings

import numpy as np


def write(out):
    from sklearn.datasets import dump_svmlight_file, load_digits, load_iris
    from sklearn.model_selection import train_test_split
    for name, load in (("digits", load_digits), ("iris", load_iris)):
        X, y = load(return_X_y=True)
        # Seven tenths to train, stratified, the same split every run.
        X_train, X_test, y_train, y_test = train_test_split(
            X, y, test_size=0.3, random_state=0, stratify=y)
        dump_svmlight_file(X_train, y_train, f"{out}/{name}.train",
                           zero_based=True)
        dump_svmlight_file(X_test, y_test, f"{out}/{name}.test",
                           zero_based=True)


def objectives(coef, X, y, classes, lam):
    """lambda / 2 |w|^2 + mean hinge loss of each class's problem."""
    values = []
    for w, c in zip(coef, classes):
        signs = np.where(y == c, 1.0, -1.0)
        hinge = np.maximum(0, 1 - signs * (X @ w))
        values.append(lam / 2 * float(w @ w) + float(hinge.mean()))
    return values


def compare(name, out, lam, iters):
    from sklearn.svm import LinearSVC
    import brisvel
    lam, iters = float(lam), int(iters)
    X, y = brisvel.read_data(f"{out}/{name}.train")
    X_test, y_test = brisvel.read_data(f"{out}/{name}.test",
                                       n_features=X.shape[1])
    C = 1 / (lam * X.shape[0])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        svc = LinearSVC(C=C, loss="hinge", fit_intercept=False, tol=1e-8,
                        max_iter=1000000).fit(X, y)
    ours = brisvel.LinearSVM(alpha=lam, n_iter=iters, average=iters // 2,
                             fit_intercept=False).fit(X, y)
    ours.save_model(f"{out}/{name}.python.model")
    dense = X.toarray()
    print(json.dumps({
        "C": C,
        "linearsvc_accuracy": svc.score(X_test, y_test),
        "linearsvm_accuracy": ours.score(X_test, y_test),
        "linearsvc_objective": float(np.mean(objectives(
            svc.coef_, dense, y, svc.classes_, lam))),
        "linearsvm_objective": float(np.mean(ours.objective_)),
    }))


def balanced(test, predictions):
    from sklearn.metrics import accuracy_score, balanced_accuracy_score
    y = [int(line.split()[0]) for line in open(test)]
    p = [int(line.split()[0]) for line in open(predictions)]
    print(f"{accuracy_score(y, p):.4f} {balanced_accuracy_score(y, p):.4f}")


def at_once(out):
    import scipy.sparse as sp
    from sklearn.datasets import dump_svmlight_file, load_digits
    X, y = load_digits(return_X_y=True)
    # Indices from 1, which liblinear-train needs; train reads them as
    # they are.
    dump_svmlight_file(X / 16, y, f"{out}/digits16", zero_based=False)
    # 60,000 rows of about 30 pairs over 2,000 features, labelled by the
    # nearest of 50 random directions (with noise).
    rng = np.random.default_rng(0)
    n, d, k, c = 60000, 2000, 30, 50
    directions = rng.normal(size=(c, d))
    X = sp.csr_matrix((rng.random(n * k), (np.repeat(np.arange(n), k),
                                           rng.integers(0, d, n * k))),
                      shape=(n, d))
    X.sum_duplicates()
    y = (X @ directions.T + rng.normal(scale=0.5, size=(n, c))).argmax(1)
    dump_svmlight_file(X, y, f"{out}/classes50", zero_based=False)


if __name__ == "__main__":
    {"write": write, "compare": compare, "balanced": balanced,
     "at_once": at_once}[sys.argv[1]](*sys.argv[2:])
