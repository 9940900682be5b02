"""Continued fits of the dual solver: partial_fit on one set goes on from
its kept dual variables, on a new chunk from the model's weights, and
warm_start along a decreasing alpha from the previous fit's variables; each
never ends above the model it continues, on the data it is given, and its
certificate is that of the model it returns."""

import warnings

import numpy as np
import pytest
from sklearn.exceptions import ConvergenceWarning

import brisvel
from conftest import SAMPLE_TRAIN, SHARED_DATA


@pytest.fixture(scope="module")
def sample():
    return brisvel.read_data(SAMPLE_TRAIN)


def objective(model, X, y, alpha, sample_weight=None):
    """The fit's objective of the model's weights on (X, y), as the
    estimator reports it: alpha / 2 |w|^2 (the bias feature's weight
    included) plus the mean weighted hinge loss, for two classes."""
    w = model.coef_[0]
    margins = y * (X @ w + model.intercept_[0])
    weights = np.ones(len(y)) if sample_weight is None else sample_weight
    norm = w @ w + model.bias_weights_[0] ** 2
    return (alpha / 2 * norm
            + np.mean(weights * np.maximum(0, 1 - margins)))


def expect_certificate_of_returned(model):
    """The reported gap is the returned model's objective minus the dual."""
    assert model.duality_gap_ == model.objective_ - model.dual_objective_


@pytest.mark.parametrize("params", [{}, {"bias": 1},
                                    {"class_weight": {1: 2.0}}])
def test_partial_fit_on_one_set_goes_on_from_its_variables(sample, params):
    """Each call is one round from the kept variables: the dual rises call
    after call, and the objective never rises."""
    X, y = sample
    model = brisvel.LinearSVM(**params)
    objectives, duals = [], []
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        for _ in range(6):
            model.partial_fit(X, y, classes=[-1, 1])
            assert model.n_iter_ == 1
            expect_certificate_of_returned(model)
            objectives.append(model.objective_)
            duals.append(model.dual_objective_)
    assert all(b <= a for a, b in zip(objectives, objectives[1:]))
    assert all(b > a for a, b in zip(duals, duals[1:]))
    assert objectives[-1] < objectives[0]


@pytest.mark.skipif(not (SHARED_DATA / "a8a").exists(),
                    reason="a8a is absent")
def test_partial_fit_four_times_on_a8a_never_rises():
    X, y = brisvel.read_data(SHARED_DATA / "a8a")
    model = brisvel.LinearSVM()
    objectives = []
    for _ in range(4):
        model.partial_fit(X, y, classes=[-1, 1])
        objectives.append(model.objective_)
    assert all(b <= a for a, b in zip(objectives, objectives[1:]))
    assert objectives[-1] < objectives[0]


def test_partial_fit_on_new_chunks_never_ends_above_the_model(sample):
    """On a new chunk a call starts from the model's weights; it ends no
    higher on the chunk than the model it continues, with weights too."""
    X, y = sample
    rng = np.random.default_rng(3)
    order = rng.permutation(X.shape[0])
    chunks = np.array_split(order, 5)
    sample_weight = 0.5 + rng.random(X.shape[0])
    for weighted in (False, True):
        model = brisvel.LinearSVM(alpha=1e-3, bias=1)
        for passes in range(3):
            for rows in chunks:
                Xc, yc = X[rows], y[rows]
                sw = sample_weight[rows] if weighted else None
                before = (objective(model, Xc, yc, 1e-3, sw)
                          if hasattr(model, "coef_") else None)
                model.partial_fit(Xc, yc, classes=[-1, 1], sample_weight=sw)
                expect_certificate_of_returned(model)
                if before is not None:
                    assert model.objective_ <= before * (1 + 1e-12)


def test_partial_fit_warns_only_where_asked_to_converge(sample):
    X, y = sample
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        brisvel.LinearSVM().partial_fit(X, y, classes=[-1, 1])
    with pytest.warns(ConvergenceWarning, match="not below tol"):
        brisvel.LinearSVM(tol=1e-3).partial_fit(X, y, classes=[-1, 1])


def test_warm_start_along_a_decreasing_alpha_keeps_what_it_had(sample):
    """Each fit starts from the previous one's variables (whose bounds grow
    with 1 / alpha, so they stay feasible): it ends no higher than the
    previous model at the new alpha, and the path takes fewer rounds than
    its fits from zero."""
    X, y = sample
    alphas = [1e-2, 5e-3, 2e-3, 1e-3, 5e-4, 2e-4, 1e-4]
    for tol in (1e-3, 1e-2):
        warm = brisvel.LinearSVM(warm_start=True, tol=tol, bias=1)
        warm_rounds = cold_rounds = 0
        for k, alpha in enumerate(alphas):
            before = (objective(warm, X, y, alpha) if k else None)
            warm.set_params(alpha=alpha).fit(X, y)
            expect_certificate_of_returned(warm)
            assert warm.duality_gap_ < tol * warm.objective_
            if before is not None:
                assert warm.objective_ <= before * (1 + 1e-12)
            cold = brisvel.LinearSVM(tol=tol, bias=1, alpha=alpha).fit(X, y)
            warm_rounds += warm.n_iter_
            cold_rounds += cold.n_iter_
        assert warm_rounds < cold_rounds


def test_a_refit_takes_the_variables_of_the_same_data_only(sample):
    """A re-fit on the same data, at a looser tol, is certified by its own
    variables at round 0 and keeps its model; on the same rows shuffled (as
    many, other data row by row) it starts from the weights and is
    certified as a fit from zero is."""
    X, y = sample
    model = brisvel.LinearSVM(tol=1e-5, warm_start=True).fit(X, y)
    optimum, best = model.coef_.copy(), model.objective_
    model.set_params(tol=1e-3).fit(X, y)
    assert model.n_iter_ == 0
    assert model.objective_ <= best
    assert np.allclose(model.coef_, optimum, rtol=1e-9, atol=1e-12)
    order = np.random.default_rng(5).permutation(X.shape[0])
    shuffled = brisvel.LinearSVM(tol=1e-5, warm_start=True).fit(X, y)
    shuffled.set_params(tol=1e-3).fit(X[order], y[order])
    assert shuffled.n_iter_ > 0
    expect_certificate_of_returned(shuffled)
    assert shuffled.duality_gap_ < 1e-3 * shuffled.objective_
