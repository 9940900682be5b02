"""Linear SVMs (no bias term) trained by stochastic mini-batch sub-gradient
descent on the regularized hinge loss, over the same C++ library as the
shell tools ``train``, ``predict`` and ``test_objective``.

- ``read_data(path)`` reads a data file into ``(X, y)``: a SciPy CSR matrix
  and labels of 1 and -1, on every core.
- ``objective(X, y, w, alpha)`` is the evaluator's objective of weights.
- ``LinearSVM`` is a scikit-learn classifier whose fits give, bit for bit,
  the weights that ``train`` writes with the same options.
"""

from ._core import __version__
from ._data import objective, read_data
from ._linear_svm import LinearSVM

__all__ = ["LinearSVM", "objective", "read_data", "__version__"]
