"""LinearSVM as scikit-learn users expect it: an intercept by default, C
beside alpha, loaded models that score data of any width and say what their
file does not record, models saved to the last bit, and the warnings where
columns numbered from 0 meet files numbered from 1."""

import re
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.base import clone
from sklearn.datasets import load_digits, load_svmlight_file
from sklearn.model_selection import GridSearchCV, train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import LinearSVC

import brisvel
from conftest import SAMPLE_TRAIN, SHARED_DATA, bits, run_tool


@pytest.fixture(scope="module")
def sample():
    return brisvel.read_data(SAMPLE_TRAIN)


@pytest.fixture(scope="module")
def digits():
    X, y = load_digits(return_X_y=True)
    return train_test_split(X, y, random_state=0)


def pipeline_accuracy(digits, estimator):
    X, test_X, y, test_y = digits
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # LinearSVC's cap of iterations
        return make_pipeline(StandardScaler(), estimator).fit(X, y).score(
            test_X, test_y)


def test_the_intercept_is_fitted_by_default(digits):
    """Standardized digits need an intercept: without one a tenth or more
    of the test digits are lost. At the same C, the accuracy is
    LinearSVC's with the hinge loss, within a point."""
    with_intercept = pipeline_accuracy(digits, brisvel.LinearSVM())
    without = pipeline_accuracy(digits, brisvel.LinearSVM(fit_intercept=False))
    assert with_intercept > 0.92 and without < 0.82
    ours = pipeline_accuracy(digits, brisvel.LinearSVM(C=1.0))
    theirs = pipeline_accuracy(digits, LinearSVC(loss="hinge", C=1.0,
                                                 random_state=0))
    assert abs(ours - theirs) <= 0.01


def test_the_intercept_is_the_bias_feature(sample):
    """intercept_scaling B is train's -bias B, bit for bit; bias, where
    given, decides in place of the two."""
    X, y = sample
    cases = [
        (dict(intercept_scaling=2.5), dict(bias=2.5)),
        (dict(), dict(bias=1)),
        (dict(fit_intercept=False), dict(bias=0)),
        (dict(fit_intercept=False, intercept_scaling=7), dict(bias=0)),
        (dict(fit_intercept=np.bool_(True)), dict(bias=1)),
        (dict(intercept_scaling=3), dict(bias=3, fit_intercept=False)),
    ]
    for given, as_bias in cases:
        ours = brisvel.LinearSVM(n_iter=2000, **given).fit(X, y)
        theirs = brisvel.LinearSVM(n_iter=2000, **as_bias).fit(X, y)
        assert bits(ours.coef_) == bits(theirs.coef_), given
        assert bits(ours.intercept_) == bits(theirs.intercept_), given
    scaled = brisvel.LinearSVM(n_iter=2000, intercept_scaling=2.5).fit(X, y)
    assert bits(scaled.intercept_) == bits(2.5 * scaled.bias_weights_)
    assert scaled.bias_weights_[0] != 0
    flat = brisvel.LinearSVM(n_iter=2000, fit_intercept=False).fit(X, y)
    assert flat.intercept_.tolist() == [0.0]


@pytest.mark.parametrize("solver", ["dual", "sgd"])
@pytest.mark.parametrize("C", [0.5, 3.0, 1e-3])
def test_C_is_alpha_of_the_fits_examples(tmp_path, sample, solver, C):
    """C trains the model of alpha = 1 / (C n), to the last bit, and the
    model file records that alpha."""
    X, y = sample
    n = X.shape[0]
    by_C = brisvel.LinearSVM(solver=solver, C=C).fit(X, y)
    by_alpha = brisvel.LinearSVM(solver=solver, alpha=1 / (C * n)).fit(X, y)
    assert by_C.alpha_ == 1 / (C * n) == by_alpha.alpha_
    assert bits(by_C.coef_) == bits(by_alpha.coef_)
    assert bits(by_C.intercept_) == bits(by_alpha.intercept_)
    assert by_C.training_ == by_alpha.training_
    for name, model in (("C", by_C), ("alpha", by_alpha)):
        model.save_model(tmp_path / name)
    assert (tmp_path / "C").read_bytes() == (tmp_path / "alpha").read_bytes()


# A round on a batch is far from converged.
@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
def test_C_of_a_partial_fit_is_of_its_batch(sample):
    X, y = sample
    model = brisvel.LinearSVM(C=2.0)
    model.partial_fit(X[:100], y[:100], classes=[-1, 1])
    assert model.alpha_ == 1 / (2.0 * 100)
    model.partial_fit(X[100:150], y[100:150])
    assert model.alpha_ == 1 / (2.0 * 50)


@pytest.mark.parametrize("params,problem", [
    (dict(alpha=0.01, C=1.0), "give alpha or C, not both"),
    (dict(alpha=1e-4, C=1.0), "give alpha or C, not both"),
    (dict(C=0), "C needs a finite number above 0, not 0"),
    (dict(C=-1.0), "C needs a finite number above 0, not -1.0"),
    (dict(C=float("inf")), "C needs a finite number above 0, not inf"),
    (dict(C="1"), "C needs a finite number above 0, not '1'"),
    (dict(C=True), "C needs a finite number above 0, not True"),
    (dict(fit_intercept=1), "fit_intercept needs True or False, not 1"),
    (dict(fit_intercept="yes"), "fit_intercept needs True or False"),
    (dict(intercept_scaling=0), "intercept_scaling needs a finite number "
     "above 0"),
    (dict(intercept_scaling=float("nan")), "intercept_scaling needs a finite "
     "number above 0"),
    (dict(intercept_scaling="1"), "intercept_scaling needs a finite number "
     "above 0"),
    # An intercept feature whose products overflow, as train's -bias.
    (dict(intercept_scaling=1e160), "the bias 1e\\+160 is too large"),
])
def test_the_new_parameters_are_checked(sample, params, problem):
    with pytest.raises(ValueError, match=problem):
        brisvel.LinearSVM(**params).fit(*sample)
    if "C" in params or "alpha" in params:
        with pytest.raises(ValueError, match=problem):
            brisvel.LinearSVM(**params).partial_fit(*sample, classes=[-1, 1])


def test_get_params_and_clone_round_trip(sample):
    X, y = sample
    given = dict(C=2.5, fit_intercept=False, intercept_scaling=3.0,
                 bias=None, alpha=None)
    model = brisvel.LinearSVM(**given)
    assert {k: model.get_params()[k] for k in given} == given
    copy = clone(model)
    assert copy.get_params() == model.get_params()
    model.set_params(C=None, alpha=0.01, bias=2)
    assert clone(model).get_params() == model.get_params()
    assert bits(clone(model).fit(X, y).coef_) == bits(model.fit(X, y).coef_)
    # A search over C, as over LinearSVC's.
    search = GridSearchCV(brisvel.LinearSVM(), {"C": [0.01, 1.0]},
                          cv=3).fit(X, y)
    assert search.best_params_["C"] in (0.01, 1.0)
    assert search.best_estimator_.alpha_ == 1 / (
        search.best_params_["C"] * X.shape[0])


def test_a_loaded_plain_model_takes_data_of_any_width(tmp_path):
    """The plain format records no dimension: the model weighs 0 what lies
    past its largest index, as predict scores, and has no n_features_in_."""
    plain = tmp_path / "plain.model"
    plain.write_text("1:0.5 3:-2 \n")
    model = brisvel.load_model(plain)
    assert not hasattr(model, "n_features_in_")
    assert model.coef_.tolist() == [[0.0, 0.5, 0.0, -2.0]]
    X = sp.csr_matrix(np.array([[0, 1, 0, 0, 9, 9], [0, 0, 0, 1, 0, 0],
                                [0, 4, 0, 0, 0, -9]], dtype=float))
    assert model.decision_function(X).tolist() == [0.5, -2.0, 2.0]
    assert model.decision_function(X[:, :2]).tolist() == [0.5, 0.0, 2.0]
    assert model.score(X, [1, -1, 1]) == 1.0
    # A model file of the header format states its dimension and keeps it.
    header = tmp_path / "header.model"
    model.save_model(header, model_format="header")
    stated = brisvel.load_model(header)
    assert stated.n_features_in_ == 4
    with pytest.raises(ValueError, match="X has 6 features"):
        stated.decision_function(X)


@pytest.mark.skipif(not SHARED_DATA.is_dir(), reason="no shared data sets")
def test_train_plain_models_score_the_shared_sets(tmp_path):
    """train's plain model of a8a reaches index 123 or less, below the 124
    columns of the data read: it scores a8a and a9a.t, and w8a's its own,
    with predict's accuracy."""
    sets = {"a8a": "a8a", "a9a.t": "a8a", "w8a": "w8a"}
    if not all((SHARED_DATA / name).exists() for name in sets):
        pytest.skip(f"a8a, a9a.t or w8a is not in {SHARED_DATA}")
    for scored, trained_on in sets.items():
        model = tmp_path / f"{trained_on}.model"
        if not model.exists():
            run_tool("train", "-q", SHARED_DATA / trained_on, model)
        loaded = brisvel.load_model(model)
        assert not model.read_text().startswith("brisvel-model")
        X, y = brisvel.read_data(SHARED_DATA / scored)
        printed = run_tool("predict", SHARED_DATA / scored, model,
                           tmp_path / "predictions")
        correct, total = map(int, re.search(r"\((\d+)/(\d+)\)",
                                            printed).groups())
        assert loaded.score(X, y) == correct / total, scored
        assert (tmp_path / "predictions").read_text().split() == [
            str(label) for label in loaded.predict(X)], scored


def test_a_loaded_model_says_what_its_file_does_not(tmp_path, sample):
    """alpha is None where the file records no lambda (the plain format,
    liblinear's), and the recorded lambda where it does."""
    plain = tmp_path / "plain.model"
    run_tool("train", "-q", "-lambda", "0.001", SAMPLE_TRAIN, plain)
    loaded = brisvel.load_model(plain)
    assert loaded.get_params()["alpha"] is None and loaded.alpha_ is None
    assert loaded.get_params()["C"] is None
    assert loaded.get_params()["fit_intercept"] is False
    header = tmp_path / "header.model"
    run_tool("train", "-q", "-lambda", "0.001", "-bias", "2", SAMPLE_TRAIN,
             header)
    recorded = brisvel.load_model(header)
    assert recorded.alpha == recorded.alpha_ == 0.001
    assert recorded.fit_intercept is True
    assert recorded.intercept_scaling == 2 and recorded.bias is None
    liblinear = tmp_path / "liblinear.model"
    liblinear.write_text("solver_type L2R_L1LOSS_SVC_DUAL\nnr_class 2\n"
                         "label 1 -1\nnr_feature 2\nbias -1\nw\n0.5\n-1\n")
    assert brisvel.load_model(liblinear).alpha_ is None
    # A refit of what is not known takes the defaults.
    refit = clone(loaded).fit(*sample)
    assert refit.alpha_ == brisvel._core.OPTION_DEFAULTS["alpha"]


@pytest.mark.parametrize("params,labels", [
    (dict(C=3.0), "two"), (dict(alpha=1 / 3), "two"),
    (dict(fit_intercept=False, C=0.7), "three"),
    (dict(intercept_scaling=0.1, solver="sgd"), "three"),
])
def test_save_and_load_keep_every_bit(tmp_path, sample, params, labels):
    X, y = sample
    if labels == "three":
        y = np.where(y == -1, 0, 1 + np.arange(len(y)) % 2)
    fitted = brisvel.LinearSVM(**params).fit(X, y)
    path = tmp_path / "model"
    fitted.save_model(path, model_format="header")
    loaded = brisvel.load_model(path)
    for name in ("coef_", "bias_weights_", "intercept_"):
        assert bits(getattr(loaded, name)) == bits(getattr(fitted, name)), name
    assert loaded.classes_.tolist() == fitted.classes_.tolist()
    assert loaded.alpha_ == fitted.alpha_ and loaded.t_ == fitted.t_
    assert bits(loaded.decision_function(X)) == bits(
        fitted.decision_function(X))
    # And again: the same bytes.
    again = tmp_path / "again"
    loaded.save_model(again, model_format="header")
    assert again.read_bytes() == path.read_bytes()


def test_save_model_refuses_weights_that_are_not_finite(tmp_path, sample):
    fitted = brisvel.LinearSVM(n_iter=100).fit(*sample)
    path = tmp_path / "model"
    for attribute, index, value in (("coef_", (0, 2), np.inf),
                                    ("coef_", (0, 5), np.nan),
                                    ("bias_weights_", (0,), -np.inf)):
        broken = clone(fitted)
        broken.__dict__.update({k: np.copy(v) if isinstance(v, np.ndarray)
                                else v for k, v in fitted.__dict__.items()})
        getattr(broken, attribute)[index] = value
        with pytest.raises(ValueError, match="not a finite number"):
            broken.save_model(path)
        assert not path.exists()


@pytest.fixture
def one_based_file(tmp_path):
    """A data file numbered from 1, as LIBSVM's are: index 1 separates."""
    rng = np.random.RandomState(0)
    lines = []
    for r in range(60):
        label = 1 if r % 2 else -1
        lines.append(f"{label} 1:{label * (1 + rng.rand()):.3f} "
                     f"{2 + r % 3}:{rng.rand():.3f}")
    path = tmp_path / "data.txt"
    path.write_text("\n".join(lines) + "\n")
    return path


def test_columns_from_0_warn_when_saved(tmp_path, one_based_file):
    """A model of scikit-learn's columns from 0 weighs feature 0, which a
    file of data numbered from 1 never has: save_model warns and names the
    fix; a model of the columns as numbered is saved in silence."""
    shifted = load_svmlight_file(str(one_based_file))
    model = brisvel.LinearSVM().fit(*shifted)
    assert model.coef_[0, 0] != 0
    with pytest.warns(UserWarning, match=r"weighs feature 0.*zero_based=True"
                      r".*brisvel\.read_data"):
        model.save_model(tmp_path / "shifted.model")
    for X, y in (brisvel.read_data(one_based_file),
                 load_svmlight_file(str(one_based_file), zero_based=True)):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            brisvel.LinearSVM().fit(X, y).save_model(tmp_path / "m")


def test_columns_from_0_warn_when_scored(tmp_path, one_based_file):
    """A model of the files' numbering (its own fit, or train's) scoring X
    whose column 0 holds values warns; the same data as numbered, and a
    model that weighs feature 0, score in silence."""
    X, y = brisvel.read_data(one_based_file)
    fitted = brisvel.LinearSVM().fit(X, y)
    path = tmp_path / "train.model"
    run_tool("train", "-q", "-bias", "1", one_based_file, path)
    shifted_X, shifted_y = load_svmlight_file(str(one_based_file),
                                              n_features=X.shape[1])
    for model in (fitted, brisvel.load_model(path)):
        assert model.coef_[0, 0] == 0
        for method in ("decision_function", "predict"):
            with pytest.warns(UserWarning, match=r"column 0 holds values.*"
                              r"zero_based=True.*brisvel\.read_data"):
                getattr(model, method)(shifted_X)
        with pytest.warns(UserWarning, match="column 0 holds values"):
            model.score(shifted_X.toarray(), shifted_y)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert model.score(X, y) > 0.9
            model.predict(X.toarray())
            # A 0 written at index 0 is no value there.
            model.predict(sp.csr_matrix(([0.0, 2.0], [0, 1], [0, 2]),
                                        shape=(1, 5)))
    # The columns scikit-learn gives by default, one short of the file's
    # width: the refusal names the cure.
    narrow_X = load_svmlight_file(str(one_based_file))[0]
    with pytest.raises(ValueError, match=r"X has 4 features, but LinearSVM "
                       r"is expecting 5.*zero_based=True"):
        fitted.predict(narrow_X)
    with pytest.raises(ValueError, match=r"expecting 5 features as input\.$"):
        fitted.predict(X[:, :4])  # no column 0: no hint
    own = brisvel.LinearSVM().fit(shifted_X, shifted_y)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        own.score(shifted_X, shifted_y)
        own.score(shifted_X.toarray(), shifted_y)
