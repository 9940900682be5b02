"""LinearSVM as a scikit-learn estimator: the library's checks, pipelines
and searches, its parameters as train's options, and the fits that cannot
run, which raise instead of ending the interpreter."""

import multiprocessing
import os
import queue
import re
import signal
import threading
import time
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.base import clone
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import GridSearchCV, KFold
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import MaxAbsScaler
from sklearn.utils.estimator_checks import parametrize_with_checks

import brisvel
from conftest import SAMPLE_TEST, SAMPLE_TRAIN, bits, run_tool


# Every check applies and runs, partial_fit's too, with the intercept of the
# defaults (test_classes checks the model without one). The one that needs pandas skips itself where pandas is not installed; the
# estimator names the few it is expected to fail, and why.
@parametrize_with_checks([brisvel.LinearSVM(),
                          brisvel.LinearSVM(warm_start=True)])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


@pytest.fixture(scope="module")
def sample():
    X, y = brisvel.read_data(SAMPLE_TRAIN)
    test_X, test_y = brisvel.read_data(SAMPLE_TEST, n_features=X.shape[1])
    return X, y, test_X, test_y


def test_defaults_are_trains():
    """The defaults that train -h states, option by option; the estimator's
    None for the solver and every parameter of one solver, which follow
    from what is given."""
    help_text = run_tool("train", "-h")
    stated = dict(re.findall(r"^ -(\w+) .*\(default:? ([-\w.]+)\)$",
                             help_text, re.M))
    options = dict(alpha="lambda", solver="solver", batch_size="k",
                   eta_rule="eta_rule", eta_const="eta_const",
                   proj_rule="proj_rule", proj_const="proj_const",
                   shrinking="shrinking")
    defaults = brisvel._core.OPTION_DEFAULTS
    for name, option in options.items():
        if name == "solver":
            assert stated[option] == defaults[name]
        else:
            assert float(stated[option]) == defaults[name], name
    params = brisvel.LinearSVM().get_params()
    # alpha None is train's lambda unless C is given; the intercept is
    # scikit-learn's default, not train's.
    assert params["alpha"] is None and params["C"] is None
    assert brisvel.LinearSVM(n_iter=10).fit(
        *brisvel.read_data(SAMPLE_TRAIN)).alpha_ == defaults["alpha"]
    assert params["fit_intercept"] is True
    assert params["intercept_scaling"] == 1.0 and params["bias"] is None
    # None: as train without the option; the solver then follows from what
    # is given, and SGD trains in passes unless n_iter, average or n_valid
    # asks for draws with replacement.
    for name in ("solver", "n_iter", "batch_size", "eta_rule", "eta_const",
                 "eta_offset", "proj_rule", "proj_const", "average",
                 "n_valid", "partitions", "tol", "epochs", "shrinking",
                 "average_passes", "random_state", "checkpoint",
                 "checkpoint_every", "resume"):
        assert params[name] is None, name


def test_unseeded_is_seed_one(sample):
    """The generator of a process that never seeded is srand(1)'s."""
    X, y = sample[:2]
    unseeded = brisvel.LinearSVM(n_iter=3000).fit(X, y)
    assert bits(brisvel.LinearSVM(n_iter=3000, random_state=1).fit(
        X, y).coef_) == bits(unseeded.coef_)
    assert bits(brisvel.LinearSVM(n_iter=3000, random_state=2).fit(
        X, y).coef_) != bits(unseeded.coef_)


def test_fit_predict_score_and_shapes(sample):
    X, y, test_X, test_y = sample
    model = brisvel.LinearSVM(fit_intercept=False).fit(X, y)
    assert model.coef_.shape == (1, X.shape[1])
    assert model.n_features_in_ == X.shape[1]
    assert model.classes_.tolist() == [-1, 1]
    values = model.decision_function(test_X)
    assert values.shape == (test_X.shape[0],)
    assert model.predict(test_X).tolist() == np.where(values > 0, 1,
                                                      -1).tolist()
    # As on the tools' demo: 90.0% of the held-out samples.
    assert model.score(test_X, test_y) == pytest.approx(0.9)
    assert isinstance(model.objective_, float)


def test_more_classes_predict_the_largest_value(sample):
    X, y = sample[:2]
    classes = np.where(y == -1, 0, 1 + np.arange(len(y)) % 2)
    model = brisvel.LinearSVM(n_iter=5000, fit_intercept=False).fit(X, classes)
    values = model.decision_function(X)
    assert values.shape == (X.shape[0], 3)
    assert model.predict(X).tolist() == values.argmax(axis=1).tolist()
    assert model.intercept_.tolist() == [0.0, 0.0, 0.0]
    assert model.objective_.shape == (3,)
    assert model.training_error_.shape == (3,)


def test_pipeline_and_clone(sample):
    X, y, test_X, test_y = sample
    pipeline = make_pipeline(MaxAbsScaler(), brisvel.LinearSVM(n_iter=20000))
    score = pipeline.fit(X, y).score(test_X, test_y)
    assert score > 0.8
    assert clone(pipeline).fit(X, y).score(test_X, test_y) == score


def test_grid_search_over_alpha_scores_each_fit_as_a_lone_fit(sample):
    X, y = sample[:2]
    alphas = [1e-4, 1e-3, 1e-2]
    folds = KFold(n_splits=3, shuffle=True, random_state=0)
    search = GridSearchCV(brisvel.LinearSVM(n_iter=20000),
                          {"alpha": alphas}, cv=folds).fit(X, y)
    for k, alpha in enumerate(alphas):
        scores = [
            brisvel.LinearSVM(n_iter=20000, alpha=alpha).fit(
                X[train], y[train]).score(X[test], y[test])
            for train, test in folds.split(X)
        ]
        assert search.cv_results_["mean_test_score"][k] == pytest.approx(
            np.mean(scores), abs=0)
    best = alphas[int(np.argmax(search.cv_results_["mean_test_score"]))]
    assert search.best_params_ == {"alpha": best}
    assert bits(search.best_estimator_.coef_) == bits(
        brisvel.LinearSVM(n_iter=20000, alpha=best).fit(X, y).coef_)


@pytest.mark.parametrize("params,problem", [
    (dict(alpha=0), "alpha needs a finite number above 0"),
    (dict(alpha=float("inf")), "alpha needs a finite number above 0"),
    (dict(alpha="0.1"), "alpha needs a finite number above 0"),
    (dict(n_iter=0), "n_iter needs a whole number from 1 to 2147483647"),
    (dict(n_iter=2**31), "n_iter needs a whole number from 1"),
    (dict(n_iter=1.5), "n_iter needs a whole number"),
    (dict(batch_size=0), "batch_size needs a whole number from 1"),
    (dict(eta_rule=3), "eta_rule needs a whole number from 0 to 2"),
    (dict(proj_rule=-1), "proj_rule needs a whole number from 0 to 2"),
    (dict(eta_const=-1), "eta_const needs a finite number above 0"),
    (dict(proj_const=0), "proj_const needs a finite number above 0"),
    (dict(eta_offset=-1), "eta_offset needs a finite number from 0"),
    (dict(eta_offset="sometimes"), "eta_offset needs a finite number"),
    (dict(average=0), "average needs a whole number from 1 to 100000"),
    (dict(average=11, n_iter=10), "average needs a whole number from 1 to 10"),
    (dict(n_valid=0), "n_valid needs a whole number from 1"),
    (dict(n_valid=-3), "n_valid needs a whole number from 1"),
    (dict(average=5, n_valid=5), "average and n_valid exclude each other"),
    (dict(epochs=0), "epochs needs a finite number above 0"),
    (dict(tol=-1), "tol needs a finite number from 0"),
    (dict(average_passes=2), "average_passes needs True or False, not 2"),
    (dict(average_passes=1), "average_passes needs True or False, not 1"),
    (dict(epochs=2, n_iter=100), "epochs, tol and average_passes train in "
     "passes: no n_iter, average or n_valid"),
    (dict(tol=0.1, average=10), "epochs, tol and average_passes train in "
     "passes"),
    (dict(average_passes=True, n_valid=10), "epochs, tol and average_passes "
     "train in passes"),
    (dict(random_state=-1), "random_state needs a whole number from 0 to "
     "4294967295"),
    (dict(random_state=np.random.RandomState(0)),
     "random_state needs a whole number"),
])
def test_parameters_are_checked_as_train_checks_options(sample, params,
                                                        problem):
    with pytest.raises(ValueError, match=re.escape(problem)):
        brisvel.LinearSVM(**params).fit(*sample[:2])


def test_a_fit_far_from_converged_warns_as_train_does(sample):
    X, y = sample[:2]
    with pytest.warns(ConvergenceWarning,
                      match=re.escape("the cap of 1 passes ended the training "
                                      "while its objective still fell; the "
                                      "model may be far from the optimum "
                                      "(raise epochs)")):
        brisvel.LinearSVM(solver="sgd", epochs=1, tol=1e-4).fit(X, y)
    with pytest.warns(ConvergenceWarning, match="no better than the zero "
                      "vector's 1.*lower eta_const or raise eta_offset"):
        # A step of 0.
        brisvel.LinearSVM(solver="sgd", alpha=1e-320,
                          fit_intercept=False).fit(X, y)
    unscaled = sp.csr_matrix(np.array([[30000, 0.1], [-20000, -0.2],
                                       [25000, 0.3], [-10000, 0.1],
                                       [1000, 0.2]]))
    with pytest.warns(ConvergenceWarning, match="differ in scale"):
        brisvel.LinearSVM(solver="sgd", alpha=0.2, tol=0.5).fit(
            unscaled, [1, -1, 1, -1, 1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        brisvel.LinearSVM().fit(X, y)
        brisvel.LinearSVM(solver="sgd", epochs=1).fit(X, y)  # no rule
        brisvel.LinearSVM(n_iter=10).fit(X, y)  # the draws: the caller's
        brisvel.LinearSVM(average_passes=np.bool_(False)).fit(X, y)


def test_fits_that_cannot_run_raise(sample):
    X, y = sample[:2]
    with pytest.raises(ValueError, match="got one class"):
        brisvel.LinearSVM().fit(X, np.ones(X.shape[0]))
    with pytest.raises(ValueError, match="Training diverged"):
        brisvel.LinearSVM(eta_rule=2, eta_const=1e200, proj_rule=2,
                          n_iter=1000).fit(X, y)
    with pytest.raises(ValueError, match="4294967296 features"):
        brisvel.LinearSVM().fit(sp.csr_matrix((2, 2**32)), [1, -1])
    with pytest.raises(ValueError):
        brisvel.LinearSVM().fit(sp.csr_matrix((0, 3)), [])
    with pytest.raises(ValueError, match="NaN"):
        brisvel.LinearSVM().fit([[np.nan, 1.0], [1.0, 0.0]], [1, -1])


def test_sizes_that_cannot_be_served_are_refused(sample):
    """A mini-batch or validation sample of 2**31 - 1 draws would need tens
    of GiB: refused before anything is allocated."""
    X, y = sample[:2]
    with pytest.raises(ValueError, match="a mini-batch of 2147483647 draws "
                       "needs 80.0 GiB"):
        brisvel.LinearSVM(batch_size=2**31 - 1, n_iter=1).fit(X, y)
    with pytest.raises(ValueError, match="a validation sample of 2147483647 "
                       "draws needs 48.0 GiB"):
        brisvel.LinearSVM(n_valid=2**31 - 1, n_iter=1).fit(X, y)


def fitted_state(estimator):
    """What a fit sets, each value as bytes."""
    return {name: np.asarray(value).tobytes()
            for name, value in vars(estimator).items() if name.endswith("_")}


def test_ctrl_c_stops_a_fit_and_leaves_the_estimator_as_it_was(sample):
    """SIGINT during a fit of minutes raises KeyboardInterrupt at once (the
    fit looks at signals every block of iterations), and the estimator
    keeps its earlier fit."""
    X, y = sample[:2]
    estimator = brisvel.LinearSVM(n_iter=1000).fit(X, y)
    before = fitted_state(estimator)
    estimator.set_params(n_iter=2**31 - 1)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    began = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        estimator.fit(X, y)
    took = time.perf_counter() - began
    timer.join()
    assert took < 60
    assert fitted_state(estimator) == before
    # It fits again as before.
    assert fitted_state(estimator.set_params(n_iter=1000).fit(X, y)) == before


def fit_and_score(X, y, path, results):
    """Every entry point once, the results as bytes."""
    estimator = brisvel.LinearSVM(n_iter=20000).fit(X, y)
    read_X, _ = brisvel.read_data(path)
    results.put([estimator.coef_.tobytes(),
                 estimator.decision_function(X).tobytes(),
                 np.float64(brisvel.objective(X, y, estimator.coef_,
                                              1e-4)).tobytes(),
                 read_X.data.tobytes()])


def test_a_forked_child_fits_and_scores(tmp_path):
    """A child that multiprocessing forks after the parent fitted (so that
    the library's threads exist) fits, scores and reads as the parent."""
    rng = np.random.default_rng(5)
    X = sp.random(20000, 300, density=0.05, format="csr", random_state=rng)
    y = np.where(rng.random(20000) < 0.5, 1, -1)
    path = tmp_path / "data.txt"
    with open(path, "w") as f:
        for row, label in zip(X, y):
            f.write(f"{label} " + " ".join(
                f"{j}:{v!r}" for j, v in zip(row.indices, row.data)) + "\n")
    context = multiprocessing.get_context("fork")
    here = context.Queue()
    fit_and_score(X, y, path, here)
    expected = here.get()
    results = context.Queue()
    child = context.Process(target=fit_and_score, args=(X, y, path, results))
    child.start()
    try:
        got = results.get(timeout=120)
    except queue.Empty:
        got = None
    child.join(10)
    if child.is_alive():
        child.kill()
    assert got is not None, "the forked child hangs"
    assert child.exitcode == 0
    assert got == expected


def test_malformed_sparse_matrix_is_refused(sample):
    """Arrays from outside are checked before a pair is read."""
    X, y = sample[:2]
    broken = X.copy()
    broken.indices[7] = X.shape[1] + 5
    with pytest.raises(ValueError, match="row 0 holds an index outside"):
        brisvel.LinearSVM().fit(broken, y)
    broken = X.copy()
    broken.indptr[3] = broken.indptr[2] - 1
    with pytest.raises(ValueError, match="ends before it starts"):
        brisvel.LinearSVM().fit(broken, y)
