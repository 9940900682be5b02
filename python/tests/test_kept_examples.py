"""A matrix's rows as examples: float32 values and 32- or 64-bit indices
give the examples of the same matrix in float64 (small matrices and large
ones, whose pairs go to an arena), and an estimator keeps the examples of
its last matrix for its next fits on it, making them anew for another."""

import pickle

import numpy as np
import pytest
import scipy.sparse as sp

import brisvel
from brisvel import _core
from brisvel._data import examples_of


def matrix(rows, columns, per_row, seed):
    rng = np.random.default_rng(seed)
    X = sp.random(rows, columns, density=per_row / columns, format="csr",
                  random_state=rng, dtype=np.float64)
    # Values that float32 holds exactly, so that both dtypes hold one matrix.
    X.data = (np.round(X.data * 4096) / 4096 - 0.5).astype(np.float64)
    return X


def decision(examples, coef, bias):
    return _core.decision_values(examples, coef, np.ones(coef.shape[0]), bias)


@pytest.mark.parametrize("rows, per_row", [(300, 12), (12000, 100)])
@pytest.mark.parametrize("values", [np.float64, np.float32])
@pytest.mark.parametrize("index", [np.int32, np.int64])
def test_every_dtype_gives_the_same_examples(rows, per_row, values, index):
    X = matrix(rows, 1000, per_row, 1)
    coef = np.random.default_rng(2).normal(size=(3, 1000))
    expected = decision(examples_of(X), coef, 0.0)
    Y = X.astype(values)
    # Set as they are: the constructor narrows indices that fit 32 bits.
    Y.indices, Y.indptr = X.indices.astype(index), X.indptr.astype(index)
    assert Y.data.dtype == values and Y.indices.dtype == index
    for kept in (None, _core.KeptExamples()):
        got = examples_of(Y, 0.0, kept)
        assert got.rows == rows and got.dimension == 1000
        np.testing.assert_array_equal(decision(got, coef, 0.0), expected)


def test_a_float32_fit_is_the_float64_fit():
    X = matrix(400, 50, 8, 3)
    y = np.where(X.sum(axis=1).A1 > 0, 1, -1)
    a = brisvel.LinearSVM(alpha=0.01).fit(X, y)
    b = brisvel.LinearSVM(alpha=0.01).fit(X.astype(np.float32), y)
    np.testing.assert_array_equal(a.coef_, b.coef_)


def test_kept_for_the_same_arrays_made_anew_for_others():
    X = matrix(200, 40, 6, 4)
    kept = _core.KeptExamples()
    first = kept.examples(X.data, X.indices, X.indptr, 40, 0.0)
    assert kept.examples(X.data, X.indices, X.indptr, 40, 0.0) is first
    # Another bias, other columns, other arrays of equal values: anew.
    assert kept.examples(X.data, X.indices, X.indptr, 40, 1.0) is not first
    second = kept.examples(X.data, X.indices, X.indptr, 41, 1.0)
    third = kept.examples(X.data.copy(), X.indices, X.indptr, 41, 1.0)
    assert third is not second
    # Refusals as the plain conversion's.
    with pytest.raises(ValueError, match="outside"):
        bad = X.indices.copy()
        bad[0] = 40
        kept.examples(X.data, bad, X.indptr, 40, 0.0)


def test_an_estimator_keeps_its_matrix_between_fits():
    X = matrix(300, 30, 6, 5)
    y = np.where(X.sum(axis=1).A1 > 0, 1, -1)
    est = brisvel.LinearSVM(
        alpha=0.01, warm_start=True, fit_intercept=False).fit(X, y)
    kept = est._kept_examples
    before = kept.examples(X.data, X.indices, X.indptr, 30, 0.0)
    est.fit(X, y)
    est.partial_fit(X, y)
    assert est._kept_examples is kept
    assert kept.examples(X.data, X.indices, X.indptr, 30, 0.0) is before
    # A continued fit on the kept examples is a fit on a fresh estimator's.
    fresh = brisvel.LinearSVM(
        alpha=0.01, warm_start=True, fit_intercept=False).fit(X, y)
    fresh.fit(X.copy(), y)
    fresh.partial_fit(X.copy(), y)
    np.testing.assert_array_equal(est.coef_, fresh.coef_)
    # Another matrix replaces the kept one.
    Z = matrix(300, 30, 6, 6)
    est.fit(Z, y)
    assert kept.examples(X.data, X.indices, X.indptr, 30, 0.0) is not before
    # Pickled, the estimator leaves its examples behind.
    again = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(again.decision_function(Z),
                                  est.decision_function(Z))
