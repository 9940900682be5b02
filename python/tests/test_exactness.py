"""LinearSVM against the train tool: the same options on the same file give
the same model file and the same printed results for every trainer and
rule, and the last iterate's results to the last bit (train's table file
writes them in full). Fits repeat, and fits in several threads at once
each give a lone fit's bits."""

import threading
import time

import numpy as np
import pytest
import scipy.sparse as sp

import brisvel
from conftest import (SAMPLE_TRAIN, bits, model_text, printed_results,
                      run_tool, stream_text)

# (train's options, the estimator's parameters) for each trainer and rule.
CASES = [
    ([], {}),
    (["-solver", "sgd"], dict(solver="sgd")),
    (["-lambda", "0.001", "-iters", "5000", "-k", "10"],
     dict(alpha=0.001, n_iter=5000, batch_size=10)),
    (["-eta_rule", "1", "-eta_const", "0.5", "-proj_rule", "1",
      "-proj_const", "3", "-iters", "20000"],
     dict(eta_rule=1, eta_const=0.5, proj_rule=1, proj_const=3.0,
          n_iter=20000)),
    (["-eta_rule", "1", "-proj_rule", "2", "-iters", "20000"],
     dict(eta_rule=1, proj_rule=2, n_iter=20000)),
    (["-eta_rule", "2", "-eta_const", "0.01", "-proj_rule", "2",
      "-iters", "20000"],
     dict(eta_rule=2, eta_const=0.01, proj_rule=2, n_iter=20000)),
    (["-eta_offset", "500", "-iters", "30000"],
     dict(eta_offset=500, n_iter=30000)),
    (["-eta_offset", "auto", "-lambda", "0.01", "-iters", "30000"],
     dict(eta_offset="auto", alpha=0.01, n_iter=30000)),
    (["-k", "5000", "-iters", "30"], dict(batch_size=5000, n_iter=30)),
    (["-seed", "7", "-iters", "30000"], dict(random_state=7, n_iter=30000)),
    (["-seed", "0", "-iters", "30000"], dict(random_state=0, n_iter=30000)),
    (["-avg", "2000", "-iters", "30000"], dict(average=2000, n_iter=30000)),
    (["-avg", "1", "-k", "3", "-iters", "3000"],
     dict(average=1, batch_size=3, n_iter=3000)),
    (["-valid", "100", "-iters", "30000"], dict(n_valid=100, n_iter=30000)),
    (["-valid", "50", "-eta_rule", "1", "-proj_rule", "2", "-iters", "3000"],
     dict(n_valid=50, eta_rule=1, proj_rule=2, n_iter=3000)),
    (["-valid", "30", "-seed", "3", "-iters", "4"],
     dict(n_valid=30, random_state=3, n_iter=4)),
    (["-epochs", "2.5", "-k", "3"], dict(epochs=2.5, batch_size=3)),
    (["-epochs", "30", "-tol", "0.01", "-average", "0", "-seed", "4"],
     dict(epochs=30, tol=0.01, average_passes=False, random_state=4)),
    (["-tol", "0.002", "-eta_offset", "0", "-eta_rule", "1"],
     dict(tol=0.002, eta_offset=0, eta_rule=1)),
]

RESULTS = {
    "objective": "objective_",
    "squared norm": "squared_norm_",
    "hinge loss": "hinge_loss_",
    "training error": "training_error_",
}


@pytest.fixture(scope="module")
def sample():
    return brisvel.read_data(SAMPLE_TRAIN)


def case_id(case):
    return " ".join(case[0]) or "defaults"


@pytest.mark.parametrize("options,params", CASES, ids=map(case_id, CASES))
def test_model_file_and_printed_results_are_trains(tmp_path, sample, options,
                                                   params):
    model = tmp_path / "model"
    printed = printed_results(run_tool("train", *options, SAMPLE_TRAIN, model))
    fitted = brisvel.LinearSVM(fit_intercept=False, **params).fit(*sample)
    assert model_text(fitted.coef_[0]) == model.read_text()
    assert {name: stream_text(getattr(fitted, attribute))
            for name, attribute in RESULTS.items()} == {
                name: printed[name] for name in RESULTS}
    assert fitted.intercept_.tolist() == [0.0]
    dual = hasattr(fitted, "dual_objective_")
    assert dual == ("dual objective" in printed)
    if dual:
        assert stream_text(fitted.dual_objective_) == printed["dual objective"]
    in_passes = not dual and not {"n_iter", "average", "n_valid"} & params.keys()
    assert in_passes == ("epochs" in printed)
    if in_passes:
        assert stream_text(fitted.n_epochs_) == printed["epochs"]
    else:
        assert fitted.n_epochs_ == 0


def experiment_line(params):
    """The estimator's parameters as a line of train's parameter file."""
    p = {**brisvel._core.OPTION_DEFAULTS, **params}
    return " ".join(map(repr, [
        float(p["alpha"]), p["n_iter"], p["batch_size"], 0, p["eta_rule"],
        float(p["eta_const"]), p["proj_rule"], float(p["proj_const"])]))


# The SGD family's last iterate, which the experiment runner trains.
LAST_ITERATE = [case for case in CASES
                if "n_iter" in case[1]
                and not {"average", "n_valid"} & case[1].keys()]


@pytest.mark.parametrize("options,params", LAST_ITERATE,
                         ids=map(case_id, LAST_ITERATE))
def test_results_to_the_last_bit(tmp_path, sample, options, params):
    """train's table writes each result in the shortest form that reads back
    to its double: a weight that differs in one bit moves the norm."""
    lines = tmp_path / "params"
    lines.write_text(experiment_line(params) + "\n")
    table = tmp_path / "table.tsv"
    batch_options = [o for o in options if o in ("-seed", "-eta_offset")]
    batch_options = sum(([o, options[options.index(o) + 1]]
                         for o in batch_options), [])
    run_tool("train", "-q", "-experiments", lines, "-table", table,
             *batch_options, SAMPLE_TRAIN)
    header, row = table.read_text().splitlines()
    written = dict(zip(header.split("\t"), map(float, row.split("\t"))))
    fitted = brisvel.LinearSVM(fit_intercept=False, **params).fit(*sample)
    assert fitted.squared_norm_ == written["squared_norm"]
    assert fitted.hinge_loss_ == written["hinge_loss"]
    assert fitted.training_error_ == written["training_error"]
    assert fitted.objective_ == written["objective"]


def test_one_against_the_rest_is_train_on_each_relabelled_file(tmp_path,
                                                               sample):
    """Three classes: each row of coef_ is train's model on the file whose
    labels say whether a row is of that class."""
    lines = SAMPLE_TRAIN.read_text().splitlines()
    X, y = sample
    names = np.array(["beta", "alpha", "gamma"])
    classes = np.where(y == -1, 0, np.where(np.arange(len(y)) % 3 == 0, 1, 2))
    fitted = brisvel.LinearSVM(n_iter=20000, fit_intercept=False).fit(
        X, names[classes])
    assert fitted.classes_.tolist() == ["alpha", "beta", "gamma"]
    assert fitted.coef_.shape == (3, X.shape[1])
    for k, name in enumerate(fitted.classes_):
        relabelled = tmp_path / f"{name}.txt"
        positive = names[classes] == name
        relabelled.write_text("".join(
            ("1" if is_positive else "-1") + line[line.index(" "):] + "\n"
            for line, is_positive in zip(lines, positive)))
        model = tmp_path / f"{name}.model"
        printed = printed_results(
            run_tool("train", "-iters", "20000", relabelled, model))
        assert model_text(fitted.coef_[k]) == model.read_text(), name
        assert stream_text(fitted.objective_[k]) == printed["objective"]


@pytest.mark.parametrize("labels", [
    ("neg", "pos"), (0, 1), (3, 7), (-1.0, 1.0), (False, True)])
def test_two_classes_map_to_minus_and_plus_one(sample, labels):
    X, y = sample
    plain = brisvel.LinearSVM(n_iter=5000).fit(X, y)
    named = brisvel.LinearSVM(n_iter=5000).fit(
        X, np.where(y == 1, labels[1], labels[0]))
    assert named.classes_.tolist() == list(labels)
    assert bits(named.coef_) == bits(plain.coef_)
    assert named.predict(X).tolist() == [
        labels[1] if label == 1 else labels[0] for label in plain.predict(X)]


def test_every_input_format_gives_the_same_bits(sample):
    """The rows reach the trainer in the same order whatever the format;
    float32 values are taken as the doubles they are."""
    X = sp.csr_matrix(sample[0].toarray())
    y = sample[1]
    fit = lambda X: brisvel.LinearSVM(n_iter=5000).fit(X, y).coef_
    expected = bits(fit(X))
    for form in (X.toarray(), X.tocsc(), X.tocoo(), X.tolil(), X.todok(),
                 X.tobsr(), np.asfortranarray(X.toarray())):
        assert bits(fit(form)) == expected, type(form)
    narrow = X.astype(np.float32)
    assert bits(fit(narrow)) == bits(fit(narrow.astype(np.float64)))


def test_refits_and_clones_repeat(sample):
    model = brisvel.LinearSVM(n_iter=5000, random_state=11)
    first = bits(model.fit(*sample).coef_)
    # A draw of the process's generator in between changes nothing.
    brisvel.LinearSVM(n_iter=77).fit(*sample)
    assert bits(model.fit(*sample).coef_) == first
    from sklearn.base import clone
    assert bits(clone(model).fit(*sample).coef_) == first


def test_fits_in_threads_at_once_each_equal_a_lone_fit(sample):
    settings = [dict(n_iter=20000), dict(n_iter=20000, random_state=5),
                dict(n_iter=20000, batch_size=7), dict(n_valid=40),
                dict(average=100, n_iter=20000), dict(n_iter=20000)]
    alone = [bits(brisvel.LinearSVM(**s).fit(*sample).coef_)
             for s in settings]
    start = threading.Barrier(len(settings))
    together = [None] * len(settings)

    def fit(i):
        start.wait()
        together[i] = bits(brisvel.LinearSVM(**settings[i]).fit(
            *sample).coef_)

    threads = [threading.Thread(target=fit, args=(i,))
               for i in range(len(settings))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == alone


def test_the_interpreter_runs_on_while_a_fit_trains(sample):
    """The lock of the interpreter is released while the library trains:
    this thread goes on running all through a long fit."""
    done = threading.Event()
    thread = threading.Thread(
        target=lambda: (brisvel.LinearSVM(n_iter=4000000).fit(*sample),
                        done.set()))
    began = last = time.perf_counter()
    longest_pause = 0.0
    thread.start()
    while not done.is_set():
        now = time.perf_counter()
        longest_pause = max(longest_pause, now - last)
        last = now
    thread.join()
    # A fit that held the lock would stop this loop for almost all of it.
    assert longest_pause < (last - began) / 2
