"""LinearSVM: the library's trainer as a scikit-learn classifier."""

import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core
from ._data import examples_of

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # earlier: the estimator's method
    def _validate_data(estimator, *args, **kwargs):
        return estimator._validate_data(*args, **kwargs)

_DEFAULTS = _core.TRAIN_DEFAULTS


class LinearSVM(ClassifierMixin, BaseEstimator):
    """A linear SVM without bias, trained as the ``train`` tool trains it.

    Stochastic mini-batch sub-gradient descent on ``alpha / 2 * |w|^2 +
    mean hinge loss``; two classes train one model (``classes_[1]`` is the
    label +1), more train one against the rest for each class.

    Parameters (defaults as ``train``'s; None is the option not given).
    Without ``n_iter``, ``average`` and ``n_valid`` it trains as ``train``
    does by default: in passes, each visiting every example once in a new
    random order, with the step offset fitted to the data, returning the
    mean of the last pass's iterates, and stopping when a pass improved an
    estimate of the objective by less than ``tol``. ``n_iter`` (with
    ``average`` or ``n_valid`` if wanted) runs the draws with replacement of
    ``n_iter`` iterations instead.

    - ``alpha``: the regularization parameter lambda (``-lambda``).
    - ``n_iter``: None for passes, or the iterations T of the draws with
      replacement (``-iters``); with ``average`` or ``n_valid`` and no
      ``n_iter``, T is ``train``'s 100000.
    - ``epochs``: None, or the run's length in passes, above 0, which with
      ``tol`` is the cap (``-epochs``).
    - ``tol``: None (the default tolerance, or no rule when ``epochs`` is
      given), or the stopping rule's tolerance, 0 for no rule (``-tol``).
    - ``average_passes``: None or True to return the mean of the last
      pass's iterates, False for the last iterate (``-average``).
    - ``batch_size``: examples drawn an iteration (``-k``).
    - ``eta_rule``: the step size, 0 = 1/(alpha t), 1 = eta_const/sqrt(t),
      2 = eta_const (``-eta_rule``); ``eta_const`` its constant.
    - ``eta_offset``: T0 of rule 0, which then steps 1/(alpha (t + T0)): a
      number from 0, or ``"auto"`` for R^2 / (2 alpha), R^2 the examples'
      mean squared norm; None is ``"auto"`` in passes and 0 with ``n_iter``
      (``-eta_offset``).
    - ``proj_rule``: the projection, 0 = onto the ball of radius
      1/sqrt(alpha), 1 = of radius ``proj_const``, 2 = none.
    - ``average``: None, or return the average of the last N iterates
      (``-avg N``).
    - ``n_valid``: None, or return the best of five checkpoints on N sampled
      training examples (``-valid N``).
    - ``random_state``: None starts the C library's generator from the state
      of a process that never seeded it, as ``train`` does, so the weights
      are ``train``'s bit for bit; an int N seeds it first (``-seed N``).

    Every fit starts the generator afresh, so a refit gives the same model.
    Fitted: ``coef_``, ``intercept_`` (zeros: the model has no bias),
    ``classes_``, ``n_features_in_``, and what ``train`` prints:
    ``objective_``, ``squared_norm_``, ``hinge_loss_``, ``training_error_``
    and ``n_epochs_``, the passes made (0 with ``n_iter``) (for more than
    two classes, arrays of one value a class). A fit in passes that ended
    far from converged, where ``train`` warns, warns with scikit-learn's
    ``ConvergenceWarning`` and the same words.
    """

    def __init__(self, alpha=_DEFAULTS["alpha"], n_iter=_DEFAULTS["n_iter"],
                 batch_size=_DEFAULTS["batch_size"],
                 eta_rule=_DEFAULTS["eta_rule"],
                 eta_const=_DEFAULTS["eta_const"],
                 eta_offset=_DEFAULTS["eta_offset"],
                 proj_rule=_DEFAULTS["proj_rule"],
                 proj_const=_DEFAULTS["proj_const"],
                 average=_DEFAULTS["average"], n_valid=_DEFAULTS["n_valid"],
                 epochs=_DEFAULTS["epochs"], tol=_DEFAULTS["tol"],
                 average_passes=_DEFAULTS["average_passes"],
                 random_state=_DEFAULTS["random_state"]):
        self.alpha = alpha
        self.n_iter = n_iter
        self.batch_size = batch_size
        self.eta_rule = eta_rule
        self.eta_const = eta_const
        self.eta_offset = eta_offset
        self.proj_rule = proj_rule
        self.proj_const = proj_const
        self.average = average
        self.n_valid = n_valid
        self.epochs = epochs
        self.tol = tol
        self.average_passes = average_passes
        self.random_state = random_state

    def _train_params(self):
        """The parameters, checked and mapped by the table that train's
        options come from; None is an option not given."""
        values = {name: getattr(self, name) for name in _DEFAULTS}
        return _core.train_params(
            {name: value for name, value in values.items()
             if value is not None})

    def fit(self, X, y):
        """Trains on X (any SciPy sparse format or a dense array) and y (two
        or more classes); returns self."""
        params = self._train_params()
        X, y = _validate_data(self, X, y, accept_sparse="csr",
                              dtype=np.float64)
        check_classification_targets(y)
        self.classes_ = np.unique(y)
        if self.classes_.shape[0] < 2:
            raise ValueError("LinearSVM needs at least two classes in y; "
                             "got one class")
        if X.shape[1] > 2**32 - 1:
            raise ValueError(f"X has {X.shape[1]} features; a model holds "
                             f"at most {2**32 - 1}")
        examples = examples_of(X)
        # Two classes: one model, +1 for classes_[1]; more: one a class.
        positives = (self.classes_[1:] if self.classes_.shape[0] == 2
                     else self.classes_)
        fits = [
            _core.train(examples,
                        np.where(y == positive, 1, -1).astype(np.int32),
                        params) for positive in positives
        ]
        for fit in fits:
            if fit[-1] is not None:
                warnings.warn(fit[-1], ConvergenceWarning)
                break
        fits = [fit[:-1] for fit in fits]
        self.coef_ = np.vstack([weights for weights, *_ in fits])
        self.intercept_ = np.zeros(len(fits))
        results = np.array([fit[1:] for fit in fits])
        if len(fits) == 1:
            results = results[0].tolist()
        else:
            results = results.T
        (self.objective_, self.squared_norm_, self.hinge_loss_,
         self.training_error_, self.n_epochs_) = results
        return self

    def decision_function(self, X):
        """<w, x> for every row: shape (n,) for two classes (positive means
        classes_[1]), (n, n_classes) for more; the values predict writes."""
        check_is_fitted(self)
        X = _validate_data(self, X, accept_sparse="csr", dtype=np.float64,
                           reset=False)
        values = _core.decision_values(examples_of(X), self.coef_)
        return values[:, 0] if self.coef_.shape[0] == 1 else values

    def predict(self, X):
        """classes_[1] where the decision value is above 0 (else classes_[0]),
        as predict labels; for more classes the class of the largest."""
        values = self.decision_function(X)
        if values.ndim == 1:
            return self.classes_[(values > 0).astype(np.intp)]
        return self.classes_[np.argmax(values, axis=1)]
