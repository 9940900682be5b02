#!/usr/bin/python3
"""scikit-learn's SGD (plain and averaged) and LinearSVC on one data set,
for the time-to-accuracy benchmark: each setting's fit time, its objective
lambda/2 |w|^2 + mean hinge loss (as test_objective computes it), and its
test accuracy.

    accuracy_sklearn.py TRAIN TEST LAMBDA OUT.csv

Rows: tool,setting,load_seconds,fit_seconds,objective,test_accuracy
"""

import csv
import sys
import time
import warnings

import numpy as np
from sklearn.datasets import load_svmlight_file
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import SGDClassifier
from sklearn.svm import LinearSVC

warnings.simplefilter("ignore", ConvergenceWarning)


def main(train_path, test_path, lam, out_path):
    start = time.perf_counter()
    X, y = load_svmlight_file(train_path, zero_based=True)
    load_seconds = time.perf_counter() - start
    X_test, y_test = load_svmlight_file(test_path, zero_based=True,
                                        n_features=X.shape[1])
    n = X.shape[0]

    def objective(w):
        margins = y * (X @ w)
        return lam / 2 * w.dot(w) + np.maximum(0, 1 - margins).mean()

    def accuracy(w):
        return float(np.mean(np.where(X_test @ w > 0, 1, -1) == y_test))

    rows = []

    def record(tool, setting, model):
        start = time.perf_counter()
        model.fit(X, y)
        fit = time.perf_counter() - start
        w = model.coef_.ravel()
        if model.classes_[1] != 1:  # the decision is for the second class
            w = -w
        rows.append([tool, setting, "%.4f" % load_seconds, "%.4f" % fit,
                     "%.9g" % objective(w), "%.4f" % accuracy(w)])

    for average, tool in ((False, "SGDClassifier"),
                          (True, "SGDClassifier averaged")):
        for epochs in (1, 2, 3, 5, 8, 13, 21, 34):
            record(tool, "epochs=%d" % epochs,
                   SGDClassifier(loss="hinge", alpha=lam, fit_intercept=False,
                                 max_iter=epochs, tol=None, average=average,
                                 random_state=0))
    for tol in (1e-1, 1e-2, 1e-3, 1e-4):
        record("LinearSVC", "tol=%g" % tol,
               LinearSVC(loss="hinge", C=1 / (lam * n), fit_intercept=False,
                         dual=True, tol=tol, max_iter=1000000))
    with open(out_path, "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["tool", "setting", "load_seconds", "fit_seconds",
                         "objective", "test_accuracy"])
        writer.writerows(rows)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4])
