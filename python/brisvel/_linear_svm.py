"""LinearSVM: the library's trainer as a scikit-learn classifier."""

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
from ._data import examples_of

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # earlier: the estimator's method
    def _validate_data(estimator, *args, **kwargs):
        return estimator._validate_data(*args, **kwargs)

_DEFAULTS = _core.TRAIN_DEFAULTS
# The solvers that keep a dual variable a row and report the duality gap:
# train's "dual", "newton" and "auto".
_GAP_SOLVERS = ("dual", "newton", "auto")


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

    - ``alpha``: the regularization parameter lambda (``-lambda``).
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
    - ``bias``: 0 for none, or the value B of a feature added to every
      example, whose weight is the bias, regularized like the others
      (``-bias B``); ``intercept_`` is B times that weight.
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
      the iterations run (``train -init``).

    A label that is a number must be exactly a whole number of an int
    (the value received: the float 1.0 is 1, a float with a fraction or an
    int beyond an int's range is refused); a str is a class's name, which
    a model file cannot hold. Labels map to ``classes_`` by value: a loaded
    model's classes are in its file's order.

    ``fit`` takes ``sample_weight``, which multiplies each example's hinge
    term (times its class's weight). ``partial_fit(X, y, classes)`` runs
    one pass over the batch given (``ceil(n / batch_size)`` iterations of
    SGD, or one round of the dual solver), continuing the model; the dual
    solver continues a model from the dual variables that its margins call
    for. Every fit starts the generator afresh, so a refit gives the same
    model. Fitted: ``coef_``, ``intercept_``, ``bias_weights_`` (the bias
    feature's weights), ``classes_``, ``n_features_in_``, ``n_iter_`` (this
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
    """

    def __init__(self, alpha=_DEFAULTS["alpha"], solver=_DEFAULTS["solver"],
                 partitions=_DEFAULTS["partitions"], tol=_DEFAULTS["tol"],
                 epochs=_DEFAULTS["epochs"], shrinking=_DEFAULTS["shrinking"],
                 n_iter=_DEFAULTS["n_iter"],
                 batch_size=_DEFAULTS["batch_size"],
                 eta_rule=_DEFAULTS["eta_rule"],
                 eta_const=_DEFAULTS["eta_const"],
                 eta_offset=_DEFAULTS["eta_offset"],
                 proj_rule=_DEFAULTS["proj_rule"],
                 proj_const=_DEFAULTS["proj_const"],
                 bias=_DEFAULTS["bias"],
                 class_weight=_DEFAULTS["class_weight"],
                 average=_DEFAULTS["average"], n_valid=_DEFAULTS["n_valid"],
                 average_passes=_DEFAULTS["average_passes"],
                 random_state=_DEFAULTS["random_state"],
                 checkpoint=_DEFAULTS["checkpoint"],
                 checkpoint_every=_DEFAULTS["checkpoint_every"],
                 resume=_DEFAULTS["resume"], warm_start=False):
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

    def _more_tags(self):
        expected = {}
        if self.warm_start:
            expected["check_supervised_y_2d"] = (
                "it fits twice and compares: with warm_start the second fit "
                "continues the first, as warm_start asks")
        return {"_xfail_checks": {**expected,
            "check_sample_weights_invariance":
                "an example of weight 0 is still drawn: the draws are "
                "rand() % n over every example, so removing examples "
                "changes them",
            "check_class_weight_classifiers":
                "the model has no bias unless asked (bias=0): no hyperplane "
                "through the origin gives class 0 to 87% of the check's "
                "blobs, as none does for LinearSVC(fit_intercept=False)",
        }}

    def _train_params(self, **changed):
        """The parameters, checked and mapped by the table that train's
        options come from; None is an option not given. The class weights
        are the fit's own."""
        values = {name: getattr(self, name) for name in _DEFAULTS
                  if name != "class_weight"}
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
        params = self._train_params()
        start = self._start() if self.warm_start else None
        X, y = _validate_data(self, X, y, accept_sparse="csr",
                              dtype=np.float64)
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
        # The dual variables of the previous dual fit continue it where the
        # rows are as many; a model alone starts from its margins.
        variables = None
        if (start is not None and params.solver in _GAP_SOLVERS
                and getattr(self, "dual_variables_", None) is not None
                and self.dual_variables_.shape[1] == X.shape[0]):
            variables = self.dual_variables_
        return self._train(X, y, params, weights, sample_weight,
                           start[:3] if start is not None else None,
                           self.n_iter, variables)

    def partial_fit(self, X, y, classes=None, sample_weight=None):
        """One pass over the batch given (ceil(n / batch_size) iterations of
        batch_size draws of SGD, or one round of the dual solver from the
        model's margins), continuing the model of the calls before; the
        first call names every class (classes). Returns self; a call that
        fails or is interrupted leaves the estimator as it was."""
        return self._restoring(self._partial_fit, X, y, classes,
                               sample_weight)

    def _partial_fit(self, X, y, classes, sample_weight):
        first = not hasattr(self, "coef_")
        if first and classes is None:
            raise ValueError("classes must be given to the first partial_fit")
        X, y = _validate_data(self, X, y, accept_sparse="csr",
                              dtype=np.float64, reset=first)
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
        checked = self._train_params()
        if checked.solver in _GAP_SOLVERS:
            # One round of the dual (auto's, without its hand-over), or one
            # Newton iteration: a pass over the batch.
            params = self._train_params(
                epochs=1, solver="dual" if checked.solver == "auto"
                else checked.solver)
            iterations = 1
        else:
            iterations = max(1, math.ceil(X.shape[0] / checked.batch_size))
            params = self._train_params(n_iter=iterations)
        weights = self._class_weights(y, balanced_allowed=False)
        start = None if first else self._start()[:3]
        return self._train(X, y, params, weights, sample_weight, start,
                           iterations)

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
        bias = float(self.bias or 0)
        positions = _positions(self.classes_, y)
        fitted = _core.train(examples_of(X, bias), positions, params,
                             self.classes_.shape[0], class_weights,
                             _whole_labels(self.classes_) or [],
                             sample_weight, start, variables)
        if fitted["warning"] is not None:
            warnings.warn(fitted["warning"], ConvergenceWarning)
        self.coef_ = fitted["coef"]
        self.bias_weights_ = fitted["bias_weights"]
        self.intercept_ = bias * self.bias_weights_
        self._bias = bias
        self._alpha = float(self.alpha)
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
        X = _validate_data(self, X, accept_sparse="csr", dtype=np.float64,
                           reset=False)
        values = _core.decision_values(examples_of(X), self.coef_,
                                       self.bias_weights_, self._bias)
        return values[:, 0] if self.coef_.shape[0] == 1 else values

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
        "header"). The classes must be whole numbers."""
        check_is_fitted(self)
        labels = _whole_labels(self.classes_)
        if labels is None:
            raise ValueError("a model file holds whole-number labels, not "
                             f"{self.classes_.tolist()}")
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


def load_model(path):
    """A fitted LinearSVM of a model file (the plain format, the header
    format, or liblinear's): its weights, classes and bias, and the
    parameters that the file records (None where a value is train's
    default and the estimator's default is None)."""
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
    params["bias"] = read["bias"]
    model = LinearSVM(**params)
    model.classes_ = np.array(read["labels"])
    model.coef_ = read["coef"]
    model.bias_weights_ = read["bias_weights"]
    model.intercept_ = read["bias"] * model.bias_weights_
    model.n_features_in_ = model.coef_.shape[1]
    model._bias = read["bias"]
    model._alpha = read["lambda"]
    model.t_ = read["iterations"]
    model.training_ = read["training"]
    return model
