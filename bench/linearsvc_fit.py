#!/usr/bin/python3
"""One LinearSVC fit as a whole process, for the dual solver's benchmark:
loads the data file, fits the hinge loss without intercept at C = 1 /
(lambda n) to the given tolerance, and writes the weights in the model
text format (coordinate j for column j), which test_objective scores.

    linearsvc_fit.py TRAIN LAMBDA TOL MODEL
"""

import sys
import warnings

from sklearn.datasets import load_svmlight_file
from sklearn.exceptions import ConvergenceWarning
from sklearn.svm import LinearSVC

warnings.simplefilter("ignore", ConvergenceWarning)


def main(train_path, lam, tol, model_path):
    X, y = load_svmlight_file(train_path, zero_based=True)
    model = LinearSVC(loss="hinge", C=1 / (lam * X.shape[0]),
                      fit_intercept=False, dual=True, tol=tol,
                      max_iter=1000000).fit(X, y)
    w = model.coef_.ravel()
    if model.classes_[1] != 1:  # the decision is for the second class
        w = -w
    with open(model_path, "w") as out:
        out.write("".join("%d:%.17g " % (j, v) for j, v in enumerate(w)
                          if v != 0) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
