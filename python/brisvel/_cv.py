"""LinearSVMCV: lambda chosen by cross-validation, as ``train -cv`` does."""

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from . import _core
from ._data import examples_of
from ._linear_svm import (LinearSVM, _DEFAULTS, _check_labels, _positions,
                          _validate_data)


class LinearSVMCV(ClassifierMixin, BaseEstimator):
    """A linear SVM whose ``alpha`` (``train``'s lambda) is chosen by
    cross-validation, after scikit-learn's ``*CV`` estimators, as
    ``train -cv`` chooses it, to the bit.

    ``cv`` folds, stratified: the i-th example of each class, in the rows'
    order, is in fold ``i % cv``. ``alphas``: the values to try, or None for
    ``n_alphas`` values from the largest useful alpha of the data (above it
    the model only shrinks) down to that of ``C = 1 / (alpha n) = 100`` (at
    least three decades), evenly in log. Each fold walks the alphas from
    the largest to the smallest with train's default solver (the dual,
    handing its point to Newton's method where it would stop above tol),
    each fit started from the previous alpha's dual variables; the folds run
    at once on every core (the same bits for any thread count). The alpha
    of the highest mean accuracy (of equal ones the largest) is then fitted
    on all the rows by ``LinearSVM`` with the same parameters.

    Fitted: ``alpha_``, ``alphas_`` (from the largest down), ``cv_results_``
    (the table ``train -cv`` prints, by column: ``mean_test_score`` and
    ``std_test_score``, the folds' accuracy as ``predict`` counts it, its
    mean and its spread over the folds; ``mean_hinge_loss``, ``max_gap``
    the largest relative duality gap of the folds' fits, ``rounds`` summed
    over the folds, ``seconds``, ``converged``), ``best_estimator_`` (the
    refit ``LinearSVM``) and its ``coef_``, ``intercept_``, ``classes_``.

    An intercept is fitted as ``LinearSVM`` fits it (``fit_intercept``,
    ``intercept_scaling``, or ``bias`` as train's ``-bias``): ``train -cv K
    -bias B`` gives the same table and model.
    """

    def __init__(self, alphas=None, cv=5, n_alphas=16,
                 partitions=_DEFAULTS["partitions"], tol=_DEFAULTS["tol"],
                 epochs=_DEFAULTS["epochs"], shrinking=_DEFAULTS["shrinking"],
                 bias=None, class_weight=_DEFAULTS["class_weight"],
                 random_state=_DEFAULTS["random_state"], fit_intercept=True,
                 intercept_scaling=1.0):
        self.alphas = alphas
        self.cv = cv
        self.n_alphas = n_alphas
        self.partitions = partitions
        self.tol = tol
        self.epochs = epochs
        self.shrinking = shrinking
        self.bias = bias
        self.class_weight = class_weight
        self.random_state = random_state
        self.fit_intercept = fit_intercept
        self.intercept_scaling = intercept_scaling

    def _estimator(self, alpha=_DEFAULTS["alpha"]):
        return LinearSVM(alpha=alpha, partitions=self.partitions,
                         tol=self.tol, epochs=self.epochs,
                         shrinking=self.shrinking, bias=self.bias,
                         class_weight=self.class_weight,
                         random_state=self.random_state,
                         fit_intercept=self.fit_intercept,
                         intercept_scaling=self.intercept_scaling)

    def fit(self, X, y, sample_weight=None):
        """Cross-validates the alphas on X and y (each example's hinge term
        weighted by sample_weight where given), then fits the best on all
        of them; returns self."""
        svm = self._estimator()
        X, y = _validate_data(self, X, y, accept_sparse="csr",
                              dtype=np.float64)
        params = svm._train_params(X.shape[0], cv=self.cv,
                                   n_alphas=self.n_alphas)
        check_classification_targets(y)
        classes = np.unique(y)
        _check_labels(classes, "y")
        if classes.shape[0] < 2:
            raise ValueError("LinearSVMCV needs at least two classes in y; "
                             "got one class")
        svm.classes_ = classes
        weights = svm._class_weights(y, balanced_allowed=True)
        if sample_weight is not None:
            sample_weight = _check_sample_weight(sample_weight, X,
                                                 dtype=np.float64)
        alphas = None if self.alphas is None else [
            float(a) for a in np.atleast_1d(self.alphas)]
        table = _core.cross_validate(
            examples_of(X, float(svm._bias_value())), _positions(classes, y),
            params, classes.shape[0], weights, sample_weight, alphas)
        best = table.pop("best")
        self.alphas_ = table.pop("alphas")
        self.cv_results_ = table
        self.alpha_ = float(self.alphas_[best])
        self.best_estimator_ = self._estimator(self.alpha_).fit(
            X, y, sample_weight)
        self.classes_ = self.best_estimator_.classes_
        self.coef_ = self.best_estimator_.coef_
        self.intercept_ = self.best_estimator_.intercept_
        return self

    def decision_function(self, X):
        """The refit's decision values (LinearSVM.decision_function)."""
        check_is_fitted(self)
        return self.best_estimator_.decision_function(X)

    def predict(self, X):
        """The refit's labels (LinearSVM.predict)."""
        check_is_fitted(self)
        return self.best_estimator_.predict(X)
