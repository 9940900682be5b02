"""LinearSVM against train over labels of any whole number, a bias, class
and sample weights, warm starts and partial fits: save_model writes train's
model file to the byte, load_model reads it back (and liblinear's), and
the scikit-learn checks run on the estimator without an intercept."""

import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from sklearn.utils.estimator_checks import parametrize_with_checks

import brisvel
from conftest import SAMPLE_TRAIN, bits, run_tool


@pytest.fixture(scope="module")
def sample():
    return brisvel.read_data(SAMPLE_TRAIN)


def relabelled(tmp_path, labels, name="data.txt"):
    """The sample with these labels, one a line."""
    lines = SAMPLE_TRAIN.read_text().splitlines()
    path = tmp_path / name
    path.write_text("".join(f"{label}{line[line.index(' '):]}\n"
                            for label, line in zip(labels, lines)))
    return path


def trained(tmp_path, data, *options, name="train.model"):
    model = tmp_path / name
    run_tool("train", "-q", *options, data, model)
    return model.read_bytes()


def saved(tmp_path, fitted, name="python.model"):
    path = tmp_path / name
    fitted.save_model(path)
    return path.read_bytes()


def label_sets(y):
    n = np.arange(len(y))
    return {
        "0 and 1": np.where(y > 0, 1, 0),
        "2 and 7": np.where(y > 0, 2, 7),
        "three": np.where(y > 0, n % 2, 5),
        "ten": (n * 7 + (y > 0)) % 10,
    }


@pytest.mark.parametrize("labels", ["0 and 1", "2 and 7", "three", "ten"])
@pytest.mark.parametrize("options,params", [
    (["-iters", "3000"], dict(n_iter=3000)),
    (["-iters", "3000", "-bias", "1.5", "-avg", "1000"],
     dict(n_iter=3000, bias=1.5, average=1000)),
    # train's default, in passes, with a bias.
    (["-lambda", "0.001", "-bias", "1"], dict(alpha=0.001, bias=1)),
])
def test_save_model_writes_trains_model_file(tmp_path, sample, labels,
                                             options, params):
    X, y = sample
    classes = label_sets(y)[labels]
    data = relabelled(tmp_path, classes)
    fitted = brisvel.LinearSVM(fit_intercept=False, **params).fit(
        *brisvel.read_data(data))
    assert saved(tmp_path, fitted) == trained(tmp_path, data, *options)
    assert fitted.classes_.tolist() == sorted(set(classes.tolist()))


def test_plus_minus_one_without_bias_is_the_plain_format(tmp_path, sample):
    fitted = brisvel.LinearSVM(n_iter=3000, fit_intercept=False).fit(*sample)
    text = saved(tmp_path, fitted)
    assert not text.startswith(b"brisvel-model")
    assert text == trained(tmp_path, SAMPLE_TRAIN, "-iters", "3000")
    header = tmp_path / "header.model"
    fitted.save_model(header, model_format="header")
    assert header.read_bytes().startswith(b"brisvel-model 2\n")


def test_load_model_gives_the_fitted_estimator(tmp_path, sample):
    X, y = sample
    classes = label_sets(y)["three"]
    data = relabelled(tmp_path, classes)
    train_model = tmp_path / "train.model"
    run_tool("train", "-q", "-lambda", "0.001", "-iters", "3000", "-bias",
             "2", "-w", "5", "3", data, train_model)
    loaded = brisvel.load_model(train_model)
    fitted = brisvel.LinearSVM(alpha=0.001, n_iter=3000, intercept_scaling=2,
                               class_weight={5: 3}).fit(X, classes)
    assert loaded.get_params() == fitted.get_params()
    assert loaded.classes_.tolist() == fitted.classes_.tolist()
    assert bits(loaded.coef_) == bits(fitted.coef_)
    assert bits(loaded.intercept_) == bits(fitted.intercept_)
    assert bits(loaded.decision_function(X)) == bits(
        fitted.decision_function(X))
    assert loaded.t_ == 3000
    # And back: the same bytes.
    assert saved(tmp_path, loaded) == train_model.read_bytes()
    # predict writes the labels that predict does.
    out = tmp_path / "predictions"
    run_tool("predict", data, train_model, out)
    assert out.read_text().split() == [str(c) for c in loaded.predict(X)]


def test_load_model_reads_plain_and_liblinear_models(tmp_path):
    plain = tmp_path / "plain.model"
    plain.write_text("1:0.5 3:-2 \n")
    model = brisvel.load_model(plain)
    assert model.classes_.tolist() == [-1, 1]
    assert model.coef_.tolist() == [[0.0, 0.5, 0.0, -2.0]]
    assert model.predict([[0, 1, 0, 0], [0, 0, 0, 1]]).tolist() == [1, -1]
    liblinear = tmp_path / "liblinear.model"
    liblinear.write_text("solver_type L2R_LR\nnr_class 3\nlabel 2 0 1\n"
                         "nr_feature 2\nbias 1\nw\n1 0 0\n0 1 0\n0 0 0.5\n")
    model = brisvel.load_model(liblinear)
    assert model.classes_.tolist() == [2, 0, 1]
    assert model.predict([[0, 0, 0], [0, 1, 0], [0, 0, 1]]).tolist() == [
        1, 2, 0]
    later = tmp_path / "later.model"
    later.write_text("brisvel-model 3\nlabels 0 1\n")
    with pytest.raises(OSError, match="format version 3, later than"):
        brisvel.load_model(later)


def test_class_weights_are_trains_w(tmp_path, sample):
    X, y = sample
    data = relabelled(tmp_path, np.where(y > 0, 4, 1))
    X, labels = brisvel.read_data(data)
    fitted = brisvel.LinearSVM(n_iter=3000, class_weight={4: 2.5},
                               fit_intercept=False).fit(X, labels)
    assert saved(tmp_path, fitted) == trained(tmp_path, data, "-iters",
                                              "3000", "-w", "4", "2.5")
    balanced = brisvel.LinearSVM(n_iter=3000, class_weight="balanced",
                                 fit_intercept=False).fit(X, labels)
    count = {c: int(np.sum(labels == c)) for c in (1, 4)}
    options = sum((["-w", str(c), repr(len(labels) / (2 * count[c]))]
                   for c in (1, 4)), [])
    assert saved(tmp_path, balanced) == trained(tmp_path, data, "-iters",
                                                "3000", *options)


def test_sample_weights_multiply_each_term(sample):
    """A weight of 1 on every example changes no bit; the same weight c on
    every example is a class weight c on both classes."""
    X, y = sample
    plain = brisvel.LinearSVM(n_iter=3000).fit(X, y)
    ones = brisvel.LinearSVM(n_iter=3000).fit(X, y, sample_weight=np.ones(
        len(y)))
    assert bits(ones.coef_) == bits(plain.coef_)
    scaled = brisvel.LinearSVM(n_iter=3000).fit(X, y, sample_weight=0.75)
    classes = brisvel.LinearSVM(n_iter=3000, class_weight={
        -1: 0.75, 1: 0.75}).fit(X, y)
    assert bits(scaled.coef_) == bits(classes.coef_)
    assert scaled.objective_ == classes.objective_
    varied = brisvel.LinearSVM(n_iter=3000).fit(
        X, y, sample_weight=1 + np.arange(len(y)) % 3)
    assert bits(varied.coef_) != bits(plain.coef_)
    for bad in (-1.0, np.inf):
        with pytest.raises(ValueError,
                           match="sample_weight needs a finite number from 0"):
            brisvel.LinearSVM(n_iter=10).fit(X, y, sample_weight=bad)


ZERO = "every example weighs 0 \\(its class's weight times its own\\)"


@pytest.mark.parametrize("params,weights,labels,refusal", [
    (dict(class_weight={-1: 0, 1: 0}), None, None,
     ZERO + ": the class weights are -1:0 1:0"),
    (dict(solver="sgd", class_weight={-1: 0, 1: 0}), None, None,
     ZERO + ": the class weights are -1:0 1:0"),
    ({}, "zeros", None, "every example's own weight is 0"),
    (dict(solver="sgd"), "zeros", None, "every example's own weight is 0"),
    (dict(class_weight={1: 0}), "ones of 1", None,
     ZERO + ": the class weights are -1:1 1:0, and every example of -1 has "
     "an own weight of 0"),
    (dict(class_weight={3: 0}), "ones of 3", "three",
     "every example of the class 3 against the rest weighs 0"),
    (dict(bias=1e160), None, None,
     "the bias 1e\\+160 is too large: its square is not a finite number"),
    (dict(bias=1e153), None, None,
     "the bias 1e\\+153 is too large for lambda 1e-04"),
])
def test_degenerate_problems_are_refused(sample, params, weights, labels,
                                         refusal):
    """A problem whose examples all weigh 0 (class weight times sample
    weight), or a bias whose products overflow, is refused before the
    training, with the value."""
    X, y = sample
    if labels == "three":
        y = np.where(np.arange(len(y)) % 3 == 0, 3, y)
    w = None
    if weights == "zeros":
        w = np.zeros(len(y))
    elif weights is not None:
        w = (y == int(weights.split()[-1])).astype(float)
    with pytest.raises(ValueError, match="Cannot train: " + refusal):
        brisvel.LinearSVM(alpha=1e-4, **params).fit(
            X, y, sample_weight=w)


def test_warm_start_is_train_init(tmp_path, sample):
    X, y = sample
    model = brisvel.LinearSVM(n_iter=3000, bias=1, warm_start=True)
    model.fit(X, y)
    first = tmp_path / "first.model"
    model.save_model(first)
    model.fit(X, y)
    assert model.t_ == 6000 and model.n_iter_ == 3000
    assert saved(tmp_path, model) == trained(
        tmp_path, SAMPLE_TRAIN, "-iters", "3000", "-init", first)
    with pytest.raises(ValueError, match="warm_start continues the model"):
        model.fit(X[:, :50], y)


def test_warm_start_in_passes_is_train_init(tmp_path, sample):
    X, y = sample
    model = brisvel.LinearSVM(solver="sgd", alpha=0.001, bias=1,
                              warm_start=True)
    model.fit(X, y)
    first = tmp_path / "first.model"
    model.save_model(first)
    ran = model.t_
    model.fit(X, y)
    assert model.t_ == ran + model.n_iter_ and model.n_epochs_ > 0
    assert saved(tmp_path, model) == trained(
        tmp_path, SAMPLE_TRAIN, "-solver", "sgd", "-lambda", "0.001", "-init",
        first)


def test_partial_fit_is_one_pass_over_each_batch(tmp_path, sample):
    X, y = sample
    model = brisvel.LinearSVM(batch_size=4, bias=1)
    model.partial_fit(X[:1000], y[:1000], classes=[-1, 1])
    assert model.n_iter_ == 250 and model.t_ == 250
    lines = SAMPLE_TRAIN.read_text().splitlines(keepends=True)
    first_half = tmp_path / "first.txt"
    first_half.write_text("".join(lines[:1000]))
    second_half = tmp_path / "second.txt"
    second_half.write_text("".join(lines[1000:1999]))
    assert saved(tmp_path, model) == trained(
        tmp_path, first_half, "-k", "4", "-bias", "1", "-iters", "250",
        "-model_format", "header", name="first.model")
    model.partial_fit(X[1000:1999], y[1000:1999])
    assert model.n_iter_ == math.ceil(999 / 4) and model.t_ == 250 + 250
    run_tool("train", "-q", "-k", "4", "-bias", "1", "-iters", "250",
             "-init", tmp_path / "first.model", "-model_format", "header",
             second_half, tmp_path / "second.model")
    assert saved(tmp_path, model) == (tmp_path / "second.model").read_bytes()
    with pytest.raises(ValueError, match="classes must be given"):
        brisvel.LinearSVM().partial_fit(X, y)
    with pytest.raises(ValueError, match="none of the classes"):
        model.partial_fit(X[:10], np.full(10, 3))


def test_save_model_needs_whole_labels(tmp_path, sample):
    X, y = sample
    fitted = brisvel.LinearSVM(n_iter=100).fit(X, np.where(y > 0, "a", "b"))
    with pytest.raises(ValueError, match="whole-number labels"):
        fitted.save_model(tmp_path / "m")


def test_load_model_refuses_a_cut_model(tmp_path, sample):
    fitted = brisvel.LinearSVM(n_iter=300, bias=1).fit(*sample)
    whole = saved(tmp_path, fitted)
    for size in (0, len(whole) // 2, len(whole) - 30, len(whole) - 1):
        cut = tmp_path / f"cut{size}.model"
        cut.write_bytes(whole[:size])
        with pytest.raises(OSError, match="cut short|empty|entries"):
            brisvel.load_model(cut)


def test_load_model_reads_no_further_than_a_model_file_may_be():
    with pytest.raises(OSError, match="a word of more than 4096 bytes"):
        brisvel.load_model("/dev/zero")


@pytest.mark.parametrize("words, key", [("lambda=abc", "lambda"),
                                        ("w=x:1", "w"),
                                        ("epochs=1e400", "epochs")])
def test_load_model_names_the_line_and_key_of_a_training_value(
        tmp_path, words, key):
    path = tmp_path / "m.model"
    path.write_text(f"brisvel-model 2\ntraining {words}\nlabels -1 1\n"
                    "dimension 4\nbias 0\nentries 1\nweights 1\n1:1 \n")
    with pytest.raises(OSError) as raised:
        brisvel.load_model(path)
    assert f"m.model:2: training: {key} needs" in str(raised.value.args)


def test_save_model_refuses_what_load_model_would(tmp_path, sample):
    fitted = brisvel.LinearSVM(n_iter=300).fit(*sample)
    fitted.coef_[0, 3] = math.nan
    path = tmp_path / "nan.model"
    with pytest.raises(ValueError, match="index 3 is nan"):
        fitted.save_model(path)
    assert not path.exists()


def test_read_data_takes_any_whole_label(tmp_path):
    path = tmp_path / "data.txt"
    path.write_text("0 1:1\n7 2:1\n-3\n2.0 1:2\n")
    X, y = brisvel.read_data(path)
    assert y.tolist() == [0, 7, -3, 2]


# The estimator's checks without an intercept too, as train trains by
# default (those of the default estimator, partial_fit and warm_start among
# its parameters, are test_estimator's).
@parametrize_with_checks([brisvel.LinearSVM(fit_intercept=False)])
def test_scikit_learn_checks_without_an_intercept(estimator, check):
    check(estimator)


def test_a_resumed_fit_of_classes_reports_the_fit_never_stopped(tmp_path,
                                                                sample):
    """A fit of three classes in passes, resumed from its last checkpoint
    (in the last class), reports of every class what the fit never stopped
    reported: n_epochs_ and the objective among them."""
    X, y = sample
    labels = label_sets(y)["three"]
    checkpoint = str(tmp_path / "checkpoint")
    whole = brisvel.LinearSVM(solver="sgd", alpha=0.001,
                              checkpoint=checkpoint).fit(X, labels)
    resumed = brisvel.LinearSVM(solver="sgd", alpha=0.001,
                                resume=checkpoint).fit(X, labels)
    assert np.all(whole.n_epochs_ > 0)
    for name in ("n_epochs_", "objective_", "squared_norm_", "hinge_loss_",
                 "training_error_"):
        assert bits(getattr(resumed, name)) == bits(getattr(whole, name)), name
    assert bits(resumed.coef_) == bits(whole.coef_)


def liblinear_model(path, labels, coef):
    """A liblinear model file of these labels (in this order) and weights,
    one row a label (for two labels, the first label's row alone)."""
    rows = coef[:1] if len(labels) == 2 else coef
    lines = [" ".join(repr(float(v)) for v in rows[:, j])
             for j in range(1, coef.shape[1])]
    path.write_text(f"solver_type L2R_L2LOSS_SVC\nnr_class {len(labels)}\n"
                    f"label {' '.join(map(str, labels))}\n"
                    f"nr_feature {coef.shape[1] - 1}\nbias -1\nw\n"
                    + "".join(line + "\n" for line in lines))
    return brisvel.load_model(path)


def continued(model, how, X, y, classes):
    if how == "partial_fit":
        return model.partial_fit(X, y)
    if how == "partial_fit naming the classes":
        return model.partial_fit(X, y, classes=sorted(classes))
    return model.set_params(warm_start=True).fit(X, y)


@pytest.mark.parametrize("how", ["partial_fit",
                                 "partial_fit naming the classes",
                                 "warm fit"])
@pytest.mark.parametrize("solver", ["sgd", "dual"])
@pytest.mark.parametrize("order", [[5, 0, 1], [1, 5, 0], [-1, 1]])
@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
def test_a_loaded_model_of_unsorted_classes_maps_labels_by_value(
        tmp_path, sample, order, solver, how):
    """liblinear lists the labels in their order of first appearance: a
    model continued from such a file is the same model continued from the
    file of its classes sorted, class by class, and keeps its order."""
    X, y = sample
    labels = np.where(y > 0, 1, -1) if len(order) == 2 else (
        label_sets(y)["three"])
    weights = brisvel.LinearSVM(n_iter=500).fit(X[:1000], labels[:1000]).coef_
    if len(order) == 2:
        by_class = {-1: -weights[0], 1: weights[0]}
    else:
        by_class = dict(zip([0, 1, 5], weights))
    # The file's first row is its first label's (the positive side of two).
    unsorted = liblinear_model(tmp_path / "unsorted.model", order,
                               np.array([by_class[c] for c in order]))
    ascending = sorted(order, reverse=len(order) == 2)
    in_order = liblinear_model(tmp_path / "sorted.model", ascending,
                               np.array([by_class[c] for c in ascending]))
    assert unsorted.classes_.tolist() == (order[::-1] if len(order) == 2
                                          else order)
    params = dict(solver=solver, class_weight={order[0]: 2.0})
    for model in (unsorted, in_order):
        continued(model.set_params(**params), how, X[1000:], labels[1000:],
                  order)
    assert unsorted.classes_.tolist() == (order[::-1] if len(order) == 2
                                          else order)
    if len(order) == 2:
        assert np.array_equal(unsorted.coef_, -in_order.coef_)
    else:
        for row, label in enumerate(order):
            where = in_order.classes_.tolist().index(label)
            assert bits(unsorted.coef_[row]) == bits(in_order.coef_[where])
    assert unsorted.predict(X).tolist() == in_order.predict(X).tolist()
    assert unsorted.score(X, labels) == in_order.score(X, labels)
    # One dual round never ends above its start's objective, which here
    # leaves about what a round from zero scores (0.476).
    one_round = solver == "dual" and how.startswith("partial_fit")
    assert unsorted.score(X, labels) > (0.45 if one_round else 0.5)


@pytest.mark.parametrize("labels,given", [
    (np.array([1, 2**31], dtype=np.int64), "y"),
    (np.array([-2**31 - 1, 1], dtype=np.int64), "y"),
    (np.array([1.0, 1e10]), "y"),
    # float32 holds 2147483647 as 2147483648.
    (np.array([1, 2147483647], dtype=np.float32), "y"),
    (np.array([0.5, 1]), "classes"),
    (np.array([Decimal("1.00000000000000000001"), 2], dtype=object),
     "classes"),
    (np.array([Fraction(3, 2), 1], dtype=object), "classes"),
    (np.array([2**31, 1], dtype=object), "classes"),
])
def test_a_label_that_is_no_whole_number_of_an_int_is_refused(sample,
                                                              labels, given):
    X, y = sample
    model = brisvel.LinearSVM(n_iter=10)
    with pytest.raises(ValueError, match=f"^{given} holds the label .*, "
                       "which is not a whole number from -2147483648 to "
                       "2147483647$"):
        if given == "y":
            model.fit(X, np.where(y > 0, labels[1], labels[0]))
        else:
            model.partial_fit(X, np.full(len(y), labels[1]), classes=labels)


@pytest.mark.parametrize("labels,named", [
    # The literals are the floats 1.0 and 2147483647.0, exactly.
    ([1.00000000000000000001, 2147483647.0000000001], [1, 2147483647]),
    ([-2**31, 2**31 - 1], [-2147483648, 2147483647]),
    ([Decimal(-3), Fraction(4, 2)], [-3, 2]),
])
def test_a_label_that_is_a_whole_number_names_its_class(tmp_path, sample,
                                                        labels, named):
    X, y = sample
    model = brisvel.LinearSVM(n_iter=10, class_weight={labels[1]: 2.0})
    model.partial_fit(X, np.where(y > 0, named[1], named[0]),
                      classes=np.array(labels, dtype=object))
    assert model.training_.endswith(f" w={named[1]}:2")
    model.save_model(tmp_path / "m", model_format="header")
    assert f"\nlabels {named[0]} {named[1]}\n" in (tmp_path / "m").read_text()
