"""objective and decision_function: the evaluator's and predict's numbers,
in their order of operations, so to the last bit."""

import numpy as np
import pytest
import scipy.sparse as sp

import brisvel
from conftest import (SAMPLE_TEST, SAMPLE_TRAIN, bits, run_tool,
                      stream_text)


def model_weights(path, columns):
    """A model file's entries as dense weights."""
    w = np.zeros(columns)
    for entry in path.read_text().split():
        index, value = entry.split(":")
        w[int(index)] = float(value)
    return w


def evaluator_objective(X, y, w, alpha):
    """The evaluator's sums written out: the squared norm over the
    coordinates in order, each product over the row's pairs in order, the
    clamped losses summed in file order and divided at the end."""
    norm = 0.0
    for v in w.tolist():
        norm = v * v + norm
    losses = 0.0
    for r in range(X.shape[0]):
        product = 0.0
        for index, value in zip(X.indices[X.indptr[r]:X.indptr[r + 1]],
                                X.data[X.indptr[r]:X.indptr[r + 1]]):
            coordinate = w[index] if index < w.shape[0] else 0.0
            product = product + value * coordinate
        loss = 1 - product * float(y[r])
        losses = max(loss, 0.0) + losses
    return (norm * alpha) * 0.5 + losses / X.shape[0]


@pytest.fixture(scope="module")
def trained(tmp_path_factory):
    model = tmp_path_factory.mktemp("model") / "model"
    run_tool("train", "-iters", "20000", SAMPLE_TRAIN, model)
    X, y = brisvel.read_data(SAMPLE_TRAIN)
    return X, y, model_weights(model, X.shape[1]), model


@pytest.mark.parametrize("alpha", [1e-4, 0.3])
def test_objective_is_the_evaluators(trained, alpha):
    X, y, w, model = trained
    value = brisvel.objective(X, y, w, alpha)
    assert value == evaluator_objective(X, y, w, alpha)
    printed = run_tool("test_objective", "-lambda", repr(alpha), SAMPLE_TRAIN,
                       model)
    assert printed == f"Obj value = {stream_text(value)}\n"


def test_objective_takes_any_width_and_form(trained):
    """A shorter w scores as a model of fewer coordinates; a row of coef_,
    a dense X and float labels do as well."""
    X, y, w, _ = trained
    short = w[:100]
    assert brisvel.objective(X, y, short, 0.01) == evaluator_objective(
        X, y, short, 0.01)
    longer = np.concatenate([w, [0.5, 0.0]])
    assert brisvel.objective(X, y, longer, 0.01) == evaluator_objective(
        X, y, longer, 0.01)
    canonical = sp.csr_matrix(X.toarray())
    expected = brisvel.objective(canonical, y, w, 0.01)
    assert brisvel.objective(X.toarray(), y.astype(float), w[None, :],
                             0.01) == expected


@pytest.mark.parametrize("y,w,problem", [
    ([1, 0], [1.0, 2.0], "the labels of the objective are 1 and -1"),
    ([1], [1.0, 2.0], "y needs one label a row"),
    ([1, -1], [[1.0], [2.0]], "w needs one weight a column"),
])
def test_objective_refuses_what_it_cannot_score(y, w, problem):
    with pytest.raises(ValueError, match=problem):
        brisvel.objective(np.eye(2), y, w, 0.1)


@pytest.mark.parametrize("alpha,w,problem", [
    (float("nan"), [1.0, 2.0], "alpha needs a finite number from 0, not nan"),
    (-0.5, [1.0, 2.0], "alpha needs a finite number from 0, not -0.5"),
    (float("inf"), [1.0, 2.0], "alpha needs a finite number from 0, not inf"),
    (0.1, [np.nan, 2.0], "w holds weights that are not finite numbers"),
    (0.1, [1.0, -np.inf], "w holds weights that are not finite numbers"),
])
def test_objective_refuses_alpha_and_weights_that_are_not_numbers(
        alpha, w, problem):
    """A NaN or negative alpha, or a weight that is not a number, would give
    NaN or a negative objective: no objective at all."""
    with pytest.raises(ValueError, match=problem):
        brisvel.objective(np.eye(2), [1, -1], w, alpha)
    # alpha 0 is the mean hinge loss, as test_objective -lambda 0 gives it.
    assert brisvel.objective(np.eye(2), [1, -1], [0.5, -0.5], 0) == 0.5


def test_decision_values_are_predicts(tmp_path, trained):
    """With the model file's weights, the labels and values that predict
    writes."""
    X, y, w, model = trained
    fitted = brisvel.LinearSVM(n_iter=10, fit_intercept=False).fit(X, y)
    fitted.coef_ = w[None, :]
    test_X, test_y = brisvel.read_data(SAMPLE_TEST, n_features=X.shape[1])
    predictions = tmp_path / "predictions"
    printed = run_tool("predict", "-values", SAMPLE_TEST, model, predictions)
    values = fitted.decision_function(test_X)
    labels = fitted.predict(test_X)
    lines = predictions.read_text().splitlines()
    assert [f"{label} {stream_text(value)}"
            for label, value in zip(labels, values)] == lines
    correct = int(np.sum(labels == test_y))
    assert printed.startswith(
        f"Accuracy = {stream_text(100 * correct / len(test_y))}% "
        f"({correct}/{len(test_y)})")
    assert fitted.score(test_X, test_y) == correct / len(test_y)


def test_decision_values_in_order_of_the_pairs(trained):
    """Each value is the product summed over the row's pairs in order."""
    X, y, w, _ = trained
    fitted = brisvel.LinearSVM(n_iter=2000, fit_intercept=False).fit(X, y)
    coef = fitted.coef_[0]
    expected = []
    for r in range(X.shape[0]):
        product = 0.0
        for index, value in zip(X.indices[X.indptr[r]:X.indptr[r + 1]],
                                X.data[X.indptr[r]:X.indptr[r + 1]]):
            product = product + value * coef[index]
        expected.append(product)
    assert bits(fitted.decision_function(X)) == bits(np.array(expected))
