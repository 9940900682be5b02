"""LinearSVM: the library's trainer as a scikit-learn classifier."""

import hashlib
import math
import numbers
import os
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils.class_weight import compute_class_weight
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from . import _core
from ._data import as_rows, column_zero_used, examples_of

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # earlier: the estimator's method
    def _validate_data(estimator, *args, **kwargs):
        return estimator._validate_data(*args, **kwargs)

_DEFAULTS = _core.TRAIN_DEFAULTS
# The solvers that keep a dual variable a row and report the duality gap:
# train's "dual", "newton" and "auto".
_GAP_SOLVERS = ("dual", "newton", "auto")

# What data shifted to columns from 0 looks like, and its cure.
_SHIFTED_COLUMNS = (
    "If X came from sklearn's load_svmlight_file, its column 0 is the "
    "file's feature 1: load it with zero_based=True, or with "
    "brisvel.read_data, whose column i is the file's index i.")


class LinearSVM(ClassifierMixin, BaseEstimator):
    """A linear SVM, trained as the ``train`` tool trains it.

    ``alpha / 2 * |w|^2 + mean hinge loss`` is minimized by dual coordinate
    ascent in partitions until the duality gap certifies the objective
    within ``tol`` of the optimum (``solver="dual"``), by Newton's method on
    a smoothed hinge to the same certificate (``solver="newton"``), by the
    dual handing its point to Newton's where it would stop above ``tol``
    (``solver="auto"``, the default), or by stochastic mini-batch
    sub-gradient descent, in passes or for ``n_iter`` iterations
    (``solver="sgd"``); two classes train one model (``classes_[1]`` is the
    label +1), more train one against the rest for each class.

    Parameters (defaults as ``train``'s; None is the option not given, so
    that the solver is the one whose parameters are given, else train's
    default, and each default is the solver's own):

    - ``alpha``: the regularization parameter lambda (``-lambda``); None
      is train's 1e-4, unless ``C`` is given.
    - ``C``: None, or lambda given as scikit-learn's and liblinear's C, the
      weight of the summed hinge losses against ``|w|^2 / 2``: the fit takes
      ``alpha = 1 / (C * n)``, n its examples (a ``partial_fit``'s, its
      batch's). At most one of ``alpha`` and ``C`` is given.
    - ``solver``: ``"auto"``, ``"dual"``, ``"newton"`` or ``"sgd"``
      (``-solver``); None is auto unless the other parameters choose one.
    - ``partitions``, ``shrinking``: the dual solver's partitions K that a
      round updates apart, and whether it sets aside the examples held at a
      bound (``-partitions``, ``-shrinking``).
    - ``tol``: of the dual solver, the relative duality gap it stops below;
      of SGD in passes, the stopping rule's tolerance (a pass that improved
      an estimate of the objective by less than ``tol`` of it stalls), 0
      for no rule (``-tol``).
    - ``epochs``: the dual solver's rounds at most; of SGD, the run's length
      in passes, above 0, which with ``tol`` is the cap (``-epochs``).
    - ``checkpoint``, ``checkpoint_every``, ``resume``: a file that the
      fit's whole state is written to every so many rounds, passes or
      iterations,
      and one to continue, to the bits of a fit never stopped
      (``-checkpoint``, ``-checkpoint_every``, ``-resume``); a file is a
      str, bytes or an os.PathLike.
    - ``n_iter``: None for passes, or the iterations T of SGD's draws with
      replacement (``-iters``); with ``average`` or ``n_valid`` and no
      ``n_iter``, T is ``train``'s 100000.
    - ``average_passes``: None or True for SGD in passes to return the mean
      of the last pass's iterates, False for the last iterate
      (``-average``).

    SGD without ``n_iter``, ``average`` and ``n_valid`` trains in passes,
    each visiting every example once in a new random order, with the step
    offset fitted to the data.
    - ``batch_size``: examples drawn an iteration (``-k``).
    - ``eta_rule``: the step size, 0 = 1/(alpha t), 1 = eta_const/sqrt(t),
      2 = eta_const (``-eta_rule``); ``eta_const`` its constant.
    - ``eta_offset``: T0 of rule 0, which then steps 1/(alpha (t + T0)): a
      number from 0, or ``"auto"`` for R^2 / (2 alpha), R^2 the examples'
      mean squared norm; None is ``"auto"`` in passes and 0 with ``n_iter``
      (``-eta_offset``).
    - ``proj_rule``: the projection, 0 = onto the ball of radius
      1/sqrt(alpha), 1 = of radius ``proj_const``, 2 = none.
    - ``fit_intercept``, ``intercept_scaling``: whether the model has an
      intercept (True, as LinearSVC's; train's default is none), and the
      value B, above 0, of the feature added to every example for it
      (``-bias B``). As liblinear and LinearSVC do, the intercept is that
      feature's weight, regularized like the others: ``intercept_`` is B
      times it, and a larger B regularizes the intercept less.
    - ``bias``: None, or train's ``-bias B`` (0: no intercept), which then
      decides in place of ``fit_intercept`` and ``intercept_scaling``: B is
      ``intercept_scaling=B`` with ``fit_intercept=True``.
    - ``class_weight``: None, a dict of class to weight, or ``"balanced"``
      (n / (n_classes * the class's count)): each example's hinge term is
      multiplied by its class's weight (``-w LABEL WEIGHT``); against the
      rest, by the class's for its examples and 1 for the others.
    - ``average``: None, or return the average of the last N iterates
      (``-avg N``).
    - ``n_valid``: None, or return the best of five checkpoints on N sampled
      training examples (``-valid N``).
    - ``random_state``: None starts the C library's generator from the state
      of a process that never seeded it, as ``train`` does, so the weights
      are ``train``'s bit for bit; an int N seeds it first (``-seed N``).
    - ``warm_start``: whether ``fit`` continues the model of the previous
      fit (of the same classes and features), its step size going on from
      the iterations run (``train -init``); the dual solver goes on from
      the previous fit's ``dual_variables_`` where it trained on the same
      data (told by a fingerprint of X and y), each brought within its new
      bound (along a decreasing alpha the bounds grow: they stay as they
      were), and never ends above the previous model's objective at the
      new alpha.

    A label that is a number must be exactly a whole number of an int
    (the value received: the float 1.0 is 1, a float with a fraction or an
    int beyond an int's range is refused); a str is a class's name, which
    a model file cannot hold. Labels map to ``classes_`` by value: a loaded
    model's classes are in its file's order.

    ``fit`` takes ``sample_weight``, which multiplies each example's hinge
    term (times its class's weight). ``partial_fit(X, y, classes)`` runs
    one pass over the batch given (``ceil(n / batch_size)`` iterations of
    SGD, or one round of the dual solver, from its kept variables on the
    same data, else from the model's weights), continuing the model and
    never ending above its objective on the batch. Every fit starts the generator afresh, so a refit gives the same
    model. Fitted: ``coef_``, ``intercept_``, ``bias_weights_`` (the bias
    feature's weights), ``alpha_`` (the lambda trained with, of ``alpha`` or
    ``C``), ``classes_``, ``n_features_in_``, ``n_iter_`` (this
    fit's iterations, or the dual solver's rounds), ``t_`` (all iterations,
    warm starts included, a round counting n), ``training_`` (what the
    model file records of the parameters), and what ``train`` prints:
    ``objective_``, ``squared_norm_``, ``hinge_loss_``, ``training_error_``,
    ``n_epochs_`` (SGD's passes made, 0 with ``n_iter`` or the dual solver),
    and of the dual solver ``dual_objective_``, ``duality_gap_`` and
    ``partitions_`` (for more than two classes, arrays of one value a
    class). A dual fit that the rounds allowed ended above ``tol``, and a
    fit in passes that ended far from converged (where ``train`` warns,
    with the same words), warn with scikit-learn's ``ConvergenceWarning``.
    ``save_model(path)`` writes
    the model file ``train`` would write; ``brisvel.load_model(path)``
    reads one.

    The tools' data files number features as they are written, and those
    of LIBSVM's format from 1, where scikit-learn's ``load_svmlight_file``
    shifts them to columns from 0 unless ``zero_based=True``. A model that
    weighs feature 0 warns when saved, and a model that weighs no feature 0
    warns when it scores X whose column 0 holds values (``UserWarning``):
    either is what a model of such a shifted X, or data shifted for a model
    of the files, looks like.
    """

    def __init__(self, alpha=None, solver=_DEFAULTS["solver"],
                 partitions=_DEFAULTS["partitions"], tol=_DEFAULTS["tol"],
                 epochs=_DEFAULTS["epochs"], shrinking=_DEFAULTS["shrinking"],
                 n_iter=_DEFAULTS["n_iter"],
                 batch_size=_DEFAULTS["batch_size"],
                 eta_rule=_DEFAULTS["eta_rule"],
                 eta_const=_DEFAULTS["eta_const"],
                 eta_offset=_DEFAULTS["eta_offset"],
                 proj_rule=_DEFAULTS["proj_rule"],
                 proj_const=_DEFAULTS["proj_const"],
                 bias=None,
                 class_weight=_DEFAULTS["class_weight"],
                 average=_DEFAULTS["average"], n_valid=_DEFAULTS["n_valid"],
                 average_passes=_DEFAULTS["average_passes"],
                 random_state=_DEFAULTS["random_state"],
                 checkpoint=_DEFAULTS["checkpoint"],
                 checkpoint_every=_DEFAULTS["checkpoint_every"],
                 resume=_DEFAULTS["resume"], warm_start=False, C=None,
                 fit_intercept=True, intercept_scaling=1.0):
        self.alpha = alpha
        self.solver = solver
        self.partitions = partitions
        self.tol = tol
        self.epochs = epochs
        self.shrinking = shrinking
        self.n_iter = n_iter
        self.batch_size = batch_size
        self.eta_rule = eta_rule
        self.eta_const = eta_const
        self.eta_offset = eta_offset
        self.proj_rule = proj_rule
        self.proj_const = proj_const
        self.bias = bias
        self.class_weight = class_weight
        self.average = average
        self.n_valid = n_valid
        self.average_passes = average_passes
        self.random_state = random_state
        self.checkpoint = checkpoint
        self.checkpoint_every = checkpoint_every
        self.resume = resume
        self.warm_start = warm_start
        self.C = C
        self.fit_intercept = fit_intercept
        self.intercept_scaling = intercept_scaling

    def _more_tags(self):
        expected = {}
        if self.warm_start:
            expected["check_supervised_y_2d"] = (
                "it fits twice and compares: with warm_start the second fit "
                "continues the first, as warm_start asks")
        if self._bias_value(checked=False) == 0:
            expected["check_class_weight_classifiers"] = (
                "without an intercept no hyperplane through the origin "
                "gives class 0 to 87% of the check's blobs, as none does "
                "for LinearSVC(fit_intercept=False)")
        else:
            expected["check_class_weight_classifiers"] = (
                "the check sets n_iter=100, 100 draws of SGD (train's "
                "-iters), too few for its noisy blobs")
        return {"_xfail_checks": {**expected,
            "check_sample_weights_invariance":
                "an example of weight 0 is still drawn: the draws are "
                "rand() % n over every example, so removing examples "
                "changes them",
        }}

    def _bias_value(self, checked=True):
        """The bias feature's value B, 0 for no intercept: bias where given
        (the table checks it as train's -bias), else intercept_scaling where
        fit_intercept. Unchecked, a value that fit would refuse counts as
        an intercept."""
        if self.bias is not None:
            return self.bias
        if self.fit_intercept is False or (
                isinstance(self.fit_intercept, np.bool_)
                and not self.fit_intercept):
            return 0.0
        if not checked:
            return self.intercept_scaling
        if not isinstance(self.fit_intercept, (bool, np.bool_)):
            raise ValueError("fit_intercept needs True or False, not "
                             f"{self.fit_intercept!r}")
        scaling = self.intercept_scaling
        if (isinstance(scaling, (bool, np.bool_))
                or not isinstance(scaling, numbers.Real)
                or not (math.isfinite(scaling) and scaling > 0)):
            raise ValueError("intercept_scaling needs a finite number above 0 "
                             "(the intercept feature's value), not "
                             f"{scaling!r}")
        return float(scaling)

    def _alpha_value(self, n):
        """alpha as given (None: train's default), or 1 / (C n) of C for a
        fit of n examples."""
        if self.C is None:
            return self.alpha
        if self.alpha is not None:
            raise ValueError("give alpha or C, not both (alpha = 1 / (C n), "
                             "n the fit's examples)")
        C = self.C
        if (isinstance(C, (bool, np.bool_)) or not isinstance(C, numbers.Real)
                or not (math.isfinite(C) and C > 0)):
            raise ValueError(f"C needs a finite number above 0, not {C!r}")
        return 1.0 / (float(C) * n)

    def _train_params(self, n, **changed):
        """The parameters of a fit of n examples, checked and mapped by the
        table that train's options come from; None is an option not given.
        The class weights are the fit's own; alpha and the bias follow from
        the estimator's two forms of each."""
        values = {name: getattr(self, name) for name in _DEFAULTS
                  if name not in ("class_weight", "alpha", "bias", "C")}
        values["alpha"] = self._alpha_value(n)
        values["bias"] = self._bias_value()
        values.update(changed)
        # Files are named as load_model and save_model take them: a str,
        # bytes or an os.PathLike.
        for name in ("checkpoint", "resume"):
            if isinstance(values[name], (bytes, os.PathLike)):
                values[name] = os.fsdecode(values[name])
        return _core.train_params(
            {name: value for name, value in values.items()
             if value is not None})

    def fit(self, X, y, sample_weight=None):
        """Trains on X (any SciPy sparse format or a dense array) and y (two
        or more classes), each example's hinge term weighted by
        sample_weight where given; returns self. With warm_start, continues
        the model of the previous fit.

        A fit that fails or is interrupted (Ctrl-C stops it within a block
        of iterations, with ``KeyboardInterrupt``) leaves the estimator as it
        was."""
        return self._restoring(self._fit, X, y, sample_weight)

    def _restoring(self, method, *args):
        """method(*args); on any exception the estimator's state is put back
        as it was before the call."""
        before = dict(self.__dict__)
        try:
            return method(*args)
        except BaseException:
            self.__dict__.clear()
            self.__dict__.update(before)
            raise

    def _fit(self, X, y, sample_weight):
        start = self._start() if self.warm_start else None
        X, y = _validate_data(self, X, y, accept_sparse="csr",
                              dtype=(np.float64, np.float32))
        params = self._train_params(X.shape[0])
        check_classification_targets(y)
        classes = np.unique(y)
        _check_labels(classes, "y")
        if classes.shape[0] < 2:
            raise ValueError("LinearSVM needs at least two classes in y; "
                             "got one class")
        if start is not None:
            if not self._continues(start, classes, X):
                raise ValueError(
                    "warm_start continues the model of the previous fit: its "
                    f"classes {start[3].tolist()} and {start[0].shape[1]} "
                    f"features, not {classes.tolist()} and {X.shape[1]}")
            # The model's rows stay in its order (a loaded file's may be
            # any).
            classes = start[3]
        self.classes_ = classes
        weights = self._class_weights(y, balanced_allowed=True)
        # The dual variables of the previous dual fit continue it on the
        # same data (whatever alpha, sample_weight or class_weight: each is
        # brought within its new bound); a model alone starts from its
        # weights. Either way the fit ends no higher than the model's
        # objective on this data.
        key = _data_key(X, _positions(classes, y))
        variables = (self._kept_variables(key)
                     if start is not None and params.solver in _GAP_SOLVERS
                     else None)
        self._train(X, y, params, weights, sample_weight,
                    start[:3] if start is not None else None,
                    self.n_iter, variables)
        self._data_key = key
        return self

    def partial_fit(self, X, y, classes=None, sample_weight=None):
        """One pass over the batch given, continuing the model of the calls
        before; the first call names every class (classes). Returns self; a
        call that fails or is interrupted leaves the estimator as it was.

        SGD makes ceil(n / batch_size) iterations of batch_size draws. The
        dual solver makes one round: on the same data as the previous call
        or fit (the same rows, values and labels, told by a fingerprint of
        them), from its kept dual variables, so that calls on one set go on
        towards its optimum as the rounds of one fit would; on new data (a
        new chunk), from a start that the model's weights call for. Either
        way the model's weights are an incumbent: a call ends with them
        where its round ends at a higher objective on the batch, so each
        call's objective on the batch is at most the model's before it. It
        warns that the round did not converge only where tol is given."""
        return self._restoring(self._partial_fit, X, y, classes,
                               sample_weight)

    def _partial_fit(self, X, y, classes, sample_weight):
        first = not hasattr(self, "coef_")
        if first and classes is None:
            raise ValueError("classes must be given to the first partial_fit")
        X, y = _validate_data(self, X, y, accept_sparse="csr",
                              dtype=(np.float64, np.float32), reset=first)
        check_classification_targets(y)
        if first:
            self.classes_ = np.unique(classes)
            _check_labels(self.classes_, "classes")
            if self.classes_.shape[0] < 2:
                raise ValueError("LinearSVM needs at least two classes; got "
                                 "one class")
        elif classes is not None and not np.array_equal(
                np.unique(classes), np.unique(self.classes_)):
            raise ValueError(f"classes is {np.unique(classes).tolist()}, but "
                             f"the model's are {self.classes_.tolist()}")
        unknown = np.setdiff1d(y, self.classes_)
        if unknown.size:
            raise ValueError(f"y holds {unknown.tolist()}, which are none of "
                             f"the classes {self.classes_.tolist()}")
        checked = self._train_params(X.shape[0])
        if checked.solver in _GAP_SOLVERS:
            # One round of the dual (auto's, without its hand-over), or one
            # Newton iteration: a pass over the batch.
            params = self._train_params(
                X.shape[0], epochs=1, solver="dual"
                if checked.solver == "auto" else checked.solver)
            iterations = 1
        else:
            iterations = max(1, math.ceil(X.shape[0] / checked.batch_size))
            params = self._train_params(X.shape[0], n_iter=iterations)
        weights = self._class_weights(y, balanced_allowed=False)
        start = None if first else self._start()[:3]
        key = _data_key(X, _positions(self.classes_, y))
        variables = (self._kept_variables(key)
                     if start is not None and params.solver in _GAP_SOLVERS
                     else None)
        with warnings.catch_warnings():
            # One round is not asked to converge unless tol is given.
            if params.solver in _GAP_SOLVERS and self.tol is None:
                warnings.simplefilter("ignore", ConvergenceWarning)
            self._train(X, y, params, weights, sample_weight, start,
                        iterations, variables)
        self._data_key = key
        return self

    def _start(self):
        """The previous fit's model to continue, or None."""
        if not hasattr(self, "coef_"):
            return None
        return (self.coef_, self.bias_weights_, self.t_, self.classes_)

    def _continues(self, start, classes, X):
        """Whether the fit's classes (sorted) are the model's, in any order,
        and its features as many."""
        return (np.array_equal(np.unique(start[3]), classes)
                and start[0].shape[1] == X.shape[1])

    def _kept_variables(self, key):
        """The previous dual fit's variables where it trained on the data of
        this key, else None."""
        kept = getattr(self, "dual_variables_", None)
        if kept is None or getattr(self, "_data_key", None) != key:
            return None
        return kept

    def _class_weights(self, y, balanced_allowed):
        """(position of the class, weight) for each class given one."""
        if self.class_weight is None:
            return []
        if isinstance(self.class_weight, str):
            if self.class_weight != "balanced" or not balanced_allowed:
                raise ValueError(
                    "class_weight needs None, a dict or 'balanced' (not in "
                    f"partial_fit), not {self.class_weight!r}")
            weights = compute_class_weight("balanced", classes=self.classes_,
                                           y=y)
            return [(i, float(w)) for i, w in enumerate(weights)]
        if not isinstance(self.class_weight, dict):
            raise ValueError("class_weight needs None, a dict or 'balanced', "
                             f"not {self.class_weight!r}")
        given = []
        for label, weight in self.class_weight.items():
            where = np.flatnonzero(self.classes_ == label)
            if where.size == 0:
                raise ValueError(f"class_weight names {label!r}, which is "
                                 f"none of the classes {self.classes_.tolist()}")
            given.append((int(where[0]), float(weight)))
        return sorted(given)

    def _train(self, X, y, params, class_weights, sample_weight, start,
               iterations, variables=None):
        if X.shape[1] > 2**32 - 1:
            raise ValueError(f"X has {X.shape[1]} features; a model holds "
                             f"at most {2**32 - 1}")
        if sample_weight is not None:
            sample_weight = _check_sample_weight(sample_weight, X,
                                                 dtype=np.float64)
        bias = float(self._bias_value())
        positions = _positions(self.classes_, y)
        # The examples of X, kept for the next fits on the same matrix.
        kept = self.__dict__.setdefault("_kept_examples", _core.KeptExamples())
        fitted = _core.train(examples_of(X, bias, kept), positions, params,
                             self.classes_.shape[0], class_weights,
                             _whole_labels(self.classes_) or [],
                             sample_weight, start, variables)
        if fitted["warning"] is not None:
            warnings.warn(fitted["warning"], ConvergenceWarning)
        self.coef_ = fitted["coef"]
        self.bias_weights_ = fitted["bias_weights"]
        self.intercept_ = bias * self.bias_weights_
        self._bias = bias
        self._alpha = self.alpha_ = params.alpha
        self.t_ = fitted["iterations"]
        self.n_iter_ = (iterations if iterations is not None else
                        self.t_ - (start[2] if start is not None else 0))
        self.training_ = fitted["training"]
        results = fitted["results"]
        one = self.coef_.shape[0] == 1

        def result(name):
            """A field of what train prints: a number for one problem, else
            an array of one a class."""
            return results[name][0].item() if one else results[name]

        self.objective_ = result("obj_value")
        self.squared_norm_ = result("norm_value")
        self.hinge_loss_ = result("loss_value")
        self.training_error_ = result("zero_one_value")
        self.n_epochs_ = result("passes.count")
        for name in ("dual_objective_", "duality_gap_", "partitions_",
                     "dual_variables_"):
            self.__dict__.pop(name, None)
        if fitted["solver"] in _GAP_SOLVERS:
            self.dual_variables_ = fitted["variables"]
            self.dual_objective_ = result("dual.dual")
            self.duality_gap_ = result("dual.gap")
            rounds = result("dual.rounds")
            self.n_iter_ = int(rounds) if one else rounds.astype(int)
            self.partitions_ = fitted["partitions"]
        return self

    def decision_function(self, X):
        """<w, x> (plus the bias term) for every row: shape (n,) for two
        classes (positive means classes_[1]), (n, n_classes) for more; the
        values predict writes."""
        check_is_fitted(self)
        try:
            X = _validate_data(self, X, accept_sparse="csr",
                               dtype=np.float64, reset=False)
        except ValueError as error:
            if not self._one_column_short_from_0(X):
                raise
            raise ValueError(f"{error} {_SHIFTED_COLUMNS}") from None
        if not np.any(self.coef_[:, :1]) and column_zero_used(X):
            warnings.warn(
                "X's column 0 holds values, but the model weighs no feature "
                "0, as a model of data numbered from 1 does. "
                + _SHIFTED_COLUMNS, UserWarning, stacklevel=2)
        values = _core.decision_values(examples_of(X), self.coef_,
                                       self.bias_weights_, self._bias)
        return values[:, 0] if self.coef_.shape[0] == 1 else values

    def _one_column_short_from_0(self, X):
        """Whether X is one column short of the model's features and uses
        column 0: the files' numbering shifted down."""
        try:
            rows = as_rows(X)
        except (TypeError, ValueError):
            return False
        return (rows.shape[1] + 1 == getattr(self, "n_features_in_", -1)
                and column_zero_used(rows))

    def predict(self, X):
        """classes_[1] where the decision value is above 0 (else classes_[0]),
        as predict labels; for more classes the class of the largest, the
        first of equal ones."""
        values = self.decision_function(X)
        if values.ndim == 1:
            return self.classes_[(values > 0).astype(np.intp)]
        return self.classes_[np.argmax(values, axis=1)]

    def save_model(self, path, model_format="auto"):
        """Writes the model file that train writes for the same fit: the
        plain format where it holds the model (two classes -1 and 1, no
        bias), else the header format (model_format: "auto", "plain" or
        "header"). The header format holds every number to the last bit;
        the plain format, train's, 6 significant digits. The classes must
        be whole numbers and the weights finite.

        A model that weighs feature 0 warns: a file numbers features as
        data files do, which LIBSVM's format numbers from 1, so such a
        model is likely one of columns shifted by scikit-learn's
        load_svmlight_file."""
        check_is_fitted(self)
        labels = _whole_labels(self.classes_)
        if labels is None:
            raise ValueError("a model file holds whole-number labels, not "
                             f"{self.classes_.tolist()}")
        if np.any(self.coef_[:, :1]):
            warnings.warn(
                "the model weighs feature 0, which data files numbered from "
                "1 never have, so the tools would score it one index off. "
                + _SHIFTED_COLUMNS, UserWarning, stacklevel=2)
        _core.write_model(os.fsencode(path), self.coef_, self.bias_weights_,
                          labels, self._bias, self._alpha, self.training_,
                          self.t_, model_format)


def _positions(classes, y):
    """Each label's position among the classes, by value: a loaded model's
    classes are in its file's order, which need not be sorted."""
    order = np.argsort(classes, kind="stable")
    return order[np.searchsorted(classes[order], y)].astype(np.int32)


def _whole_label(c):
    """The label as an int where it is exactly a whole number of an int,
    else None. The value is judged as received: the float 1.0 that the
    literal 1.00000000000000000001 rounds to is 1, the Decimal of that text
    is no whole number; a str is a name, never a number."""
    if isinstance(c, (str, bytes)):
        return None
    try:
        value = int(c)
    except (TypeError, ValueError, OverflowError):
        return None
    if value != c or not -2**31 <= value < 2**31:
        return None
    return value


def _whole_labels(classes):
    """The classes as ints where they are all whole numbers of an int, else
    None."""
    values = [_whole_label(c) for c in classes]
    return None if any(v is None for v in values) else values


def _check_labels(classes, given):
    """Refuses a class that is a number but no whole number of an int: the
    model file, the training's record and a checkpoint name the classes by
    ints, as train's labels are. Other classes (str) are names."""
    for c in classes:
        if isinstance(c, (numbers.Number, np.number)) and (
                _whole_label(c) is None):
            raise ValueError(
                f"{given} holds the label {c}, which is not a whole number "
                "from -2147483648 to 2147483647")


def _data_key(X, positions):
    """A fingerprint of the data a fit trains on: the shape, and of the
    rows' values, indices and row starts and of each row's class position,
    their sizes, sums and a sample of some 4,096 entries each. Two sets
    that share it are taken to be the same, so that a fit on the second
    starts from the first's dual variables: a wrong guess costs rounds,
    never the result, since any variables within their bounds start the
    solver and the fit is certified on its own data. A hash of every byte
    cost a third of a fit's time on w8a twenty times over."""
    digest = hashlib.blake2b(digest_size=16)
    if hasattr(X, "indptr"):
        parts = (X.data, X.indices, X.indptr)
    else:
        parts = (np.ascontiguousarray(X).ravel(),)
    for part in parts + (positions,):
        step = max(1, part.size // 4096)
        digest.update(f"{part.dtype} {part.size} {part.sum()!r}".encode())
        digest.update(np.ascontiguousarray(part[::step]).tobytes())
    return (X.shape, digest.hexdigest())


def load_model(path):
    """A fitted LinearSVM of a model file (the plain format, the header
    format, or liblinear's): its weights, classes and intercept, and the
    parameters that the file records (None where a value is train's
    default and the estimator's default is None, and ``alpha`` and
    ``alpha_`` None where the file does not record lambda).

    A file of the plain format records no dimension: its model takes X of
    any width, a feature past its largest index weighing 0 (as predict
    scores), and has no ``n_features_in_``; ``coef_`` reaches its largest
    index."""
    read = _core.read_model(os.fsencode(path))
    known = LinearSVM().get_params()
    params = {name: value
              for name, value in _core.params_of_training(
                  read["training"]).items() if name in known}
    # A value at train's default is the option not given, None, where the
    # estimator's default is None; and so is the solver where the others
    # choose it.
    for name, value in list(params.items()):
        if (_DEFAULTS.get(name, 0) is None and name != "solver"
                and value == _core.OPTION_DEFAULTS[name]):
            del params[name]
    if "solver" in params:
        others = {name: value for name, value in params.items()
                  if name not in ("solver", "class_weight")
                  and _DEFAULTS.get(name, 0) is None}
        if _core.train_params(others).solver == params["solver"]:
            del params["solver"]
    if not math.isnan(read["lambda"]):
        params["alpha"] = read["lambda"]
    params.pop("bias", None)
    params["fit_intercept"] = read["bias"] != 0
    params["intercept_scaling"] = read["bias"] if read["bias"] != 0 else 1.0
    model = LinearSVM(**params)
    model.classes_ = np.array(read["labels"])
    model.coef_ = read["coef"]
    model.bias_weights_ = read["bias_weights"]
    model.intercept_ = read["bias"] * model.bias_weights_
    if not read["plain"]:
        model.n_features_in_ = model.coef_.shape[1]
    model._bias = read["bias"]
    model._alpha = read["lambda"]
    model.alpha_ = model.alpha
    model.t_ = read["iterations"]
    model.training_ = read["training"]
    return model
