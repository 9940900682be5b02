"""LinearSVM with Newton's method and the automatic default on raw features
(scikit-learn's breast_cancer, columns from 0.001 to 4000): the default and
solver='newton' end within tol with the certificate and its dual
variables, where solver='dual' warns, naming the remedies; partial_fit with
either; the recorded training names the solver that ran."""

import warnings

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.exceptions import ConvergenceWarning

import brisvel


@pytest.fixture(scope="module")
def cancer():
    data = load_breast_cancer()
    return data.data, np.where(data.target == 1, 1, -1)


@pytest.mark.parametrize("solver", [None, "auto", "newton"])
def test_newton_ends_within_tol_on_raw_features(cancer, solver):
    X, y = cancer
    params = {} if solver is None else {"solver": solver}
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        model = brisvel.LinearSVM(alpha=1 / X.shape[0], **params).fit(X, y)
    assert model.duality_gap_ < 0.000999 * model.objective_
    assert model.objective_ < 0.0879135 * 1.001  # the optimum's 0.1%
    assert model.dual_variables_.shape == (1, X.shape[0])
    assert "solver=newton" in model.training_
    # The dual variables are within their bounds C = 1/(lambda n).
    assert model.dual_variables_.min() >= 0
    assert model.dual_variables_.max() <= 1 / (model.alpha * X.shape[0])


def test_the_dual_alone_stops_above_tol_and_says_what_to_do(cancer):
    X, y = cancer
    with pytest.warns(ConvergenceWarning,
                      match=r"try solver='newton', a larger alpha, or scale "
                            r"the features"):
        brisvel.LinearSVM(alpha=1 / X.shape[0], solver="dual").fit(X, y)


@pytest.mark.parametrize("solver", [None, "newton"])
def test_partial_fit_continues_the_model(cancer, solver):
    X, y = cancer
    params = {} if solver is None else {"solver": solver}
    model = brisvel.LinearSVM(alpha=1 / X.shape[0], **params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        model.partial_fit(X, y, classes=[-1, 1])
        model.partial_fit(X, y)
    assert np.isfinite(model.coef_).all()
    assert model.objective_ > 0
