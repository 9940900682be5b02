"""LinearSVM with the dual solver against train's: the same model file,
results and certificate for its options, with classes, a bias and weights;
scikit-learn's checks on the SGD family too (the dual solver is the
default's, which test_estimator checks); the parameters checked as train
checks its options; a warm start from a fit's own dual variables; and a
checkpoint written by a fit and resumed by train."""

import os
import pathlib
import re
import warnings

import numpy as np
import pytest
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils.estimator_checks import parametrize_with_checks

import brisvel
from conftest import (SAMPLE_TRAIN, bits, model_text, printed_results,
                      run_tool, stream_text)


@parametrize_with_checks([brisvel.LinearSVM(solver="sgd")])
def test_scikit_learn_checks_of_the_sgd_family(estimator, check):
    check(estimator)


@pytest.fixture(scope="module")
def sample():
    return brisvel.read_data(SAMPLE_TRAIN)


CASES = [
    ([], {}),
    (["-lambda", "0.001", "-partitions", "3"],
     dict(alpha=0.001, partitions=3)),
    (["-tol", "0.01", "-shrinking", "0", "-seed", "4"],
     dict(tol=0.01, shrinking=False, random_state=4)),
    (["-lambda", "0.00001", "-epochs", "7", "-partitions", "2"],
     dict(alpha=0.00001, epochs=7, partitions=2)),
    (["-solver", "dual", "-bias", "1", "-w", "1", "2"],
     dict(solver="dual", bias=1, class_weight={1: 2})),
]

CERTIFICATE = ("objective", "dual objective", "duality gap", "rounds",
               "partitions")


@pytest.mark.parametrize("options,params", CASES,
                         ids=[" ".join(c[0]) or "defaults" for c in CASES])
def test_model_file_results_and_certificate_are_trains(tmp_path, sample,
                                                       options, params):
    model = tmp_path / "model"
    printed = printed_results(
        run_tool("train", "-model_format", "header", *options, SAMPLE_TRAIN,
                 model))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        fitted = brisvel.LinearSVM(fit_intercept=False, **params).fit(*sample)
    saved = tmp_path / "saved"
    fitted.save_model(saved, model_format="header")
    assert saved.read_bytes() == model.read_bytes()
    assert {
        "objective": stream_text(fitted.objective_),
        "dual objective": stream_text(fitted.dual_objective_),
        "duality gap": stream_text(fitted.duality_gap_),
        "rounds": str(fitted.n_iter_),
        "partitions": str(fitted.partitions_),
    } == {name: printed[name] for name in CERTIFICATE}
    assert fitted.dual_variables_.shape == (1, sample[0].shape[0])


def test_one_certificate_a_class_and_sample_weights(tmp_path, sample):
    X, y = sample
    classes = np.where(y == -1, 0, 1 + np.arange(len(y)) % 2)
    weights = 0.5 + (np.arange(len(y)) % 3) * 0.5
    model = brisvel.LinearSVM(alpha=0.001).fit(X, classes,
                                               sample_weight=weights)
    assert model.dual_objective_.shape == (3,)
    assert model.n_iter_.dtype.kind == "i" and model.n_iter_.shape == (3,)
    assert np.all(model.duality_gap_ >= 0)
    assert np.all(model.duality_gap_ < 0.000999 * model.objective_)
    # Each variable within C times its example's weight.
    C = 1 / (0.001 * len(y))
    assert model.dual_variables_.shape == (3, len(y))
    assert np.all(model.dual_variables_ >= 0)
    assert np.all(model.dual_variables_ <= C * weights * (1 + 1e-12))


@pytest.mark.parametrize("params,problem", [
    (dict(solver="simplex"), "solver needs 'sgd', 'dual', 'newton' or "
     "'auto', not 'simplex'"),
    (dict(partitions=0), "partitions needs a whole number from 1 to 65536"),
    (dict(tol=-0.1), "tol needs a finite number from 0"),
    (dict(epochs=0), "epochs needs a finite number above 0, not 0"),
    (dict(epochs=2.5), "epochs needs a whole number from 1 to 2147483647 "
     "with solver='auto', not 2.5"),
    (dict(solver="dual", epochs=2.5), "epochs needs a whole number from 1 "
     "to 2147483647 with solver='dual', not 2.5"),
    (dict(shrinking="yes"), "shrinking needs True or False, not 'yes'"),
    (dict(shrinking=1), "shrinking needs True or False, not 1"),
    (dict(solver="dual", average=10), "average goes with solver='sgd'"),
    (dict(solver="sgd", n_iter=10, tol=0.1), "epochs, tol and average_passes "
     "train in passes: no n_iter, average or n_valid"),
    (dict(n_iter=10, partitions=2), "n_iter and partitions are options of "
     "two solvers"),
    (dict(checkpoint_every=3), "checkpoint_every goes with checkpoint"),
    (dict(checkpoint=""), "checkpoint needs a file's name, not ''"),
    (dict(checkpoint=b"c\0"), "checkpoint needs a file's name, not 'c\\x00'"),
    # Beyond a long long: refused, not taken as the largest one.
    (dict(checkpoint="c", checkpoint_every=2**65), "checkpoint_every needs a "
     "whole number from 1 to 9223372036854775807, not 36893488147419103232"),
    (dict(checkpoint="c", checkpoint_every=-2**65), "checkpoint_every needs "
     "a whole number from 1 to 9223372036854775807, not "
     "-36893488147419103232"),
    (dict(partitions=2**64 + 2), "partitions needs a whole number from 1 to "
     "65536, not 18446744073709551618"),
    (dict(alpha=10**400), "alpha needs a finite number above 0, not 1000"),
])
def test_parameters_are_checked_as_train_checks_options(sample, params,
                                                        problem):
    with pytest.raises(ValueError, match=re.escape(problem)):
        brisvel.LinearSVM(**params).fit(*sample)


def test_a_fit_stopped_above_tol_warns(sample):
    """In train's words, the option named as the estimator names it."""
    with pytest.warns(ConvergenceWarning,
                      match=r"^stopped after 1 rounds at the relative "
                            r"duality gap \S+, not below tol 0\.000999; "
                            r"try solver='newton', a larger alpha, or scale "
                            r"the features \(scaling changes the problem: "
                            r"the model then weighs the scaled features\)$"):
        brisvel.LinearSVM(solver="dual", epochs=1).fit(*sample)


def test_a_warm_start_continues_the_fits_own_variables(sample):
    """A stricter tol goes on from the variables of the previous fit, in
    fewer rounds than from zero; a fit on other rows starts from the
    model's margins."""
    X, y = sample
    model = brisvel.LinearSVM(tol=0.01, warm_start=True,
                              fit_intercept=False).fit(X, y)
    model.set_params(tol=0.0001)
    model.fit(X, y)
    cold = brisvel.LinearSVM(tol=0.0001, fit_intercept=False).fit(X, y)
    assert model.duality_gap_ < 0.0001 * model.objective_
    assert model.n_iter_ < cold.n_iter_
    half = X.shape[0] // 2
    model.fit(X[:half], y[:half])
    assert model.dual_variables_.shape == (1, half)
    # partial_fit: one round on the batch, from the model's margins.
    model.partial_fit(X[half:], y[half:])
    assert model.n_iter_ == 1


def test_a_fits_checkpoint_is_trains(tmp_path, sample):
    """A fit's checkpoints are train's: train resumes one to the model the
    fit ends with."""
    checkpoint = tmp_path / "checkpoint"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        brisvel.LinearSVM(alpha=1e-5, epochs=30, fit_intercept=False,
                          checkpoint=str(checkpoint)).fit(*sample)
    model = tmp_path / "model"
    run_tool("train", "-lambda", "1e-05", "-resume", checkpoint, SAMPLE_TRAIN,
             model)
    fitted = brisvel.LinearSVM(alpha=1e-5, fit_intercept=False).fit(*sample)
    assert model.read_text() == model_text(fitted.coef_[0])


@pytest.mark.parametrize("form", ["str", "Path", "bytes", "bytes not UTF-8",
                                  "Path not UTF-8"])
def test_checkpoint_and_resume_name_files_as_load_model_does(tmp_path,
                                                             sample, form):
    """A str, bytes or os.PathLike, of any name the system allows: the fit
    stopped and resumed ends with the model of the fit never stopped."""
    name = os.fsencode(tmp_path) + (b"/c\xff" if "UTF" in form else b"/c")
    path = {"str": os.fsdecode, "bytes": bytes,
            "Path": lambda n: pathlib.Path(os.fsdecode(n))}[form.split()[0]](
        name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        brisvel.LinearSVM(alpha=1e-5, epochs=5, checkpoint=path).fit(*sample)
    assert os.path.isfile(name)
    resumed = brisvel.LinearSVM(alpha=1e-5, resume=path).fit(*sample)
    assert bits(resumed.coef_) == bits(
        brisvel.LinearSVM(alpha=1e-5).fit(*sample).coef_)


def test_a_whole_number_beyond_a_long_long_is_its_value(sample):
    """A real parameter given an int too large for a long long takes its
    value, not the largest long long."""
    fitted = brisvel.LinearSVM(alpha=2**65, n_iter=10).fit(*sample)
    assert fitted.training_.startswith("lambda=36893488147419103232 ")
