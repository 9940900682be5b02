"""Data files and scores: the library's reader and evaluator over SciPy
matrices."""

import math
import operator
import os

import numpy as np
import scipy.sparse as sp
from sklearn.utils import check_array

from . import _core


def read_data(path, n_features=None):
    """Reads a data file of the tools' format into ``(X, y)``.

    ``X`` is a ``scipy.sparse.csr_matrix`` of float64 with column ``i`` for
    index ``i`` and as many columns as the data's dimension (one more than
    the largest index), or ``n_features`` when given (a test file then gets
    the columns of its training file); each row holds its pairs as written,
    repeated indices and zero values included. ``y`` is an int32 array of
    the labels, any whole numbers (train's and predict's labels). The file is read by the tools' reader, on ``OMP_NUM_THREADS``
    threads (every core by default), with the same examples, values and
    dimension. A binary cache of a data file (``convert -cache``) is read as
    its text, without parsing.

    Raises ``OSError`` ("error w/ <path>") for a file that cannot be read,
    ``ValueError`` with the reader's message and the line for a line that is
    not in the format, and ``ValueError`` for a path with a NUL byte, as
    ``open`` does (no file has such a name).
    """
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    values, indices, row_starts, labels, dimension = _core.read_rows(encoded)
    columns = dimension
    if n_features is not None:
        columns = operator.index(n_features)
        if columns < dimension:
            raise ValueError(
                f"n_features is {columns}, but {os.fsdecode(path)} has "
                f"{dimension} columns")
        if columns > np.iinfo(indices.dtype).max:
            indices = indices.astype(np.int64)
            row_starts = row_starts.astype(np.int64)
    X = sp.csr_matrix((values, indices, row_starts),
                      shape=(labels.shape[0], columns), copy=False)
    return X, labels


def as_rows(X):
    """A matrix or array as CSR of float64, checked as scikit-learn checks
    an estimator's input."""
    return check_array(X, accept_sparse="csr", dtype=np.float64)


def examples_of(X, bias=0.0, kept=None):
    """A CSR matrix or dense array of float64 or float32 as the library's
    examples, row by row in its order, so that a matrix from read_data gives
    the examples read; a dense row's pairs are its non-zero values. A bias
    other than 0 ends every row with the bias feature, as train's reader
    does. With kept (a _core.KeptExamples), the examples of the same arrays
    are made once."""
    if not sp.issparse(X):
        X = sp.csr_matrix(X)
    indices, row_starts = X.indices, X.indptr
    if indices.dtype != row_starts.dtype or indices.dtype not in (np.int32,
                                                                  np.int64):
        indices = indices.astype(np.int64)
        row_starts = row_starts.astype(np.int64)
    values = X.data
    if values.dtype not in (np.float64, np.float32):
        values = values.astype(np.float64)
    values = np.ascontiguousarray(values)
    if kept is not None:
        return kept.examples(values, indices, row_starts, X.shape[1],
                             float(bias))
    return _core.Examples(values, indices, row_starts, X.shape[1],
                          float(bias))


def column_zero_used(X):
    """Whether column 0 of X (dense, or CSR) holds a value other than 0."""
    if not sp.issparse(X):
        return X.shape[1] > 0 and bool(np.any(X[:, 0]))
    # In slices, so that a large matrix costs no array of its size.
    step, end = 1 << 22, int(X.indptr[-1])
    for begin in range(0, end, step):
        stop = min(begin + step, end)
        if np.any(X.data[begin:stop][X.indices[begin:stop] == 0]):
            return True
    return False


def sign_labels(y, n_rows):
    """Labels that are all 1 or -1 (of any numeric type) as int32."""
    y = np.asarray(y)
    if y.ndim != 1 or y.shape[0] != n_rows:
        raise ValueError(
            f"y needs one label a row: {n_rows} rows, labels of shape "
            f"{y.shape}")
    if not np.all((y == 1) | (y == -1)):
        raise ValueError("the labels of the objective are 1 and -1")
    return y.astype(np.int32)


def objective(X, y, w, alpha):
    """The evaluator's objective ``alpha / 2 * |w|^2 + mean hinge loss`` of
    weights ``w`` on ``(X, y)``, with the bits that ``test_objective
    -lambda alpha`` prints for the same data and model.

    ``w`` holds a weight a column (a binary ``LinearSVM``'s ``coef_`` will
    do); as for a model file of another dimension, coordinates it lacks
    are 0. ``y`` holds 1 and -1. ``alpha`` is a finite number from 0 and
    the weights are finite numbers: anything else raises ``ValueError``
    (a model file cannot hold them either).
    """
    alpha = float(alpha)
    if not (math.isfinite(alpha) and alpha >= 0):
        raise ValueError(f"alpha needs a finite number from 0, not {alpha!r}")
    X = as_rows(X)
    labels = sign_labels(y, X.shape[0])
    w = np.asarray(w, dtype=np.float64)
    if w.ndim == 2 and w.shape[0] == 1:
        w = w[0]
    if w.ndim != 1:
        raise ValueError(f"w needs one weight a column, not shape {w.shape}")
    if not np.all(np.isfinite(w)):
        raise ValueError("w holds weights that are not finite numbers")
    return _core.objective(examples_of(X), labels, np.ascontiguousarray(w),
                           alpha)
