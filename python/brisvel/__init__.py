"""Linear SVMs trained by stochastic mini-batch sub-gradient descent on the
regularized hinge loss, over the same C++ library as the shell tools
``train``, ``predict`` and ``test_objective``.

- ``read_data(path)`` reads a data file into ``(X, y)``: a SciPy CSR matrix
  and its labels (any whole numbers), on every core.
- ``objective(X, y, w, alpha)`` is the evaluator's objective of weights.
- ``LinearSVM`` is a scikit-learn classifier whose fits give, bit for bit,
  the weights that ``train`` writes with the same options (an intercept by
  default, as scikit-learn's: ``fit_intercept=False`` is train's default,
  ``intercept_scaling=B`` its ``-bias B``); ``save_model``
  writes train's model file, and ``load_model(path)`` reads one (ours, or
  liblinear's) as a fitted ``LinearSVM``.
- ``LinearSVMCV`` chooses ``alpha`` by cross-validation over a path, as
  ``train -cv`` does, and refits ``LinearSVM`` at it.
"""

from ._core import __version__
from ._data import objective, read_data
from ._linear_svm import LinearSVM, load_model
from ._cv import LinearSVMCV

__all__ = ["LinearSVM", "LinearSVMCV", "load_model", "objective",
           "read_data", "__version__"]
