"""LinearSVMCV: the table, the chosen alpha and the refit of train -cv, to
the bit, and its refusals."""

import numpy as np
import pytest
import scipy.sparse as sp

import brisvel
from conftest import bits, run_tool


def generated(path, n=600, d=20, classes=2, seed=3):
    """A file of n examples of d features, labelled by a fixed direction
    (for three classes, by two), one in ten flipped."""
    rng = np.random.default_rng(seed)
    X = rng.uniform(-1, 1, (n, d)) * (rng.uniform(size=(n, d)) < 0.3)
    score = X @ (np.arange(d) % 5 - 2.0)
    second = X @ (np.arange(d) % 3 - 1.0)
    y = np.where(score > 0, 1, -1) if classes == 2 else np.where(
        score > 0, np.where(second > 0, 7, 5), 2)
    flip = rng.uniform(size=n) < 0.1
    y[flip] = rng.choice(np.unique(y), flip.sum())
    with open(path, "w") as f:
        for row, label in zip(X, y):
            f.write(str(label) + "".join(
                f" {j + 1}:{v!r}" for j, v in enumerate(row) if v != 0)
                + "\n")
    return brisvel.read_data(str(path))


def shell_table(out):
    lines = out.splitlines()
    assert lines[0].split("\t")[:2] == ["lambda", "mean_accuracy"]
    rows = []
    for line in lines[1:]:
        if line.startswith("best lambda = "):
            return np.array(rows), float(line[len("best lambda = "):])
        rows.append([float(v) for v in line.split("\t")[:6]])
    raise AssertionError("no best lambda in " + out)


@pytest.mark.parametrize("classes,options", [
    (2, {"fit_intercept": False}),
    (3, {"bias": 1.0}),
    (3, {}),
    (2, {"fit_intercept": False, "class_weight": {1: 2.0}}),
])
def test_the_table_alpha_and_coef_are_train_cvs(tmp_path, classes, options):
    data = tmp_path / "data.txt"
    X, y = generated(data, classes=classes)
    model_path = tmp_path / "cv.model"
    args = ["-cv", "4", "-path", "6", "-model_format", "header"]
    if options.get("fit_intercept", True):
        args += ["-bias", "1"]
    if "class_weight" in options:
        args += ["-w", "1", "2"]
    rows, best = shell_table(run_tool("train", *args, data, model_path))
    cv = brisvel.LinearSVMCV(cv=4, n_alphas=6, **options).fit(X, y)
    r = cv.cv_results_
    assert bits(cv.alphas_) == bits(rows[:, 0])
    for column, name in enumerate(["mean_test_score", "std_test_score",
                                   "mean_hinge_loss", "max_gap"], start=1):
        assert bits(r[name]) == bits(rows[:, column]), name
    assert r["rounds"].tolist() == rows[:, 5].astype(int).tolist()
    assert cv.alpha_ == best
    shell = brisvel.load_model(str(model_path))
    assert bits(cv.coef_) == bits(shell.coef_)
    assert np.array_equal(cv.classes_, shell.classes_)
    assert np.array_equal(cv.predict(X), shell.predict(X))
    assert cv.score(X, y) == shell.score(X, y)


def test_alphas_given_are_walked_from_the_largest(tmp_path):
    X, y = generated(tmp_path / "d.txt")
    cv = brisvel.LinearSVMCV(alphas=[1e-4, 1e-2, 1e-3], cv=3).fit(X, y)
    assert cv.alphas_.tolist() == [1e-2, 1e-3, 1e-4]
    assert cv.alpha_ in cv.alphas_
    best = np.max(cv.cv_results_["mean_test_score"])
    first = np.flatnonzero(cv.cv_results_["mean_test_score"] == best)[0]
    assert cv.alpha_ == cv.alphas_[first]
    assert cv.cv_results_["converged"].all()
    # A dense X gives the same as a sparse one.
    dense = brisvel.LinearSVMCV(alphas=[1e-4, 1e-2, 1e-3], cv=3).fit(
        X.toarray(), y)
    assert bits(dense.coef_) == bits(cv.coef_)


@pytest.mark.parametrize("options,message", [
    ({"cv": 1}, "cv needs"),
    ({"alphas": [1e-3, -1]}, "alphas needs"),
    ({"alphas": []}, "alphas needs"),
    ({"n_alphas": 1}, "n_alphas needs"),
    ({"cv": 40}, "Cannot cross-validate in 40 folds"),
])
def test_refusals(options, message):
    X = sp.csr_matrix(np.eye(60)[:, :5] + 0.1)
    y = np.array([1, -1] * 30)
    with pytest.raises((ValueError, RuntimeError), match=message):
        brisvel.LinearSVMCV(**options).fit(X, y)
