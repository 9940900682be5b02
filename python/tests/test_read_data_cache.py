"""read_data of a binary cache (convert -cache): the matrix and labels of
its text to the bit, on one thread or all, and the reader's error for a
cache cut short."""

import os
import pickle
import subprocess
import sys

import pytest

import brisvel
from conftest import SAMPLE_TRAIN, SHARED_DATA, bits, run_tool


def classes_file(path, rows):
    """Labels of three classes, repeated indices, zeros of both signs."""
    lines = [f"{[1, 2, -3][i % 3]} {i % 7}:{i / 8} 3:-0 3:0 {i}:1e-300"
             for i in range(rows)]
    path.write_text("\n".join(lines) + "\n")
    return path


def assert_same(a, b):
    (X, y), (want_X, want_y) = a, b
    assert X.shape == want_X.shape and X.dtype == want_X.dtype
    assert X.indptr.tolist() == want_X.indptr.tolist()
    assert X.indices.tolist() == want_X.indices.tolist()
    assert bits(X.data) == bits(want_X.data)
    assert y.dtype == want_y.dtype and y.tolist() == want_y.tolist()


@pytest.mark.parametrize("source", ["sample", "classes", "a8a"])
def test_a_cache_reads_as_its_text(tmp_path, source):
    if source == "sample":
        text = SAMPLE_TRAIN
    elif source == "classes":
        text = classes_file(tmp_path / "classes.txt", 30000)
    else:
        text = SHARED_DATA / "a8a"
        if not text.exists():
            pytest.skip("no real data sets here")
    cache = tmp_path / "data.bsv"
    run_tool("convert", "-cache", cache, text)
    assert_same(brisvel.read_data(cache), brisvel.read_data(text))
    columns = brisvel.read_data(text)[0].shape[1]
    X, _ = brisvel.read_data(cache, n_features=columns + 5)
    assert X.shape[1] == columns + 5


def test_one_thread_reads_the_same_matrix(tmp_path):
    cache = tmp_path / "data.bsv"
    run_tool("convert", "-cache", cache,
             classes_file(tmp_path / "c.txt", 30000))
    code = ("import pickle, sys, brisvel; "
            "X, y = brisvel.read_data(sys.argv[1]); "
            "sys.stdout.buffer.write(pickle.dumps((X, y)))")
    env = dict(os.environ, OMP_NUM_THREADS="1")
    one = pickle.loads(subprocess.run([sys.executable, "-c", code, str(cache)],
                                      capture_output=True, check=True,
                                      env=env).stdout)
    assert_same(one, brisvel.read_data(cache))


def test_a_cache_cut_short_raises_os_error(tmp_path):
    cache = tmp_path / "data.bsv"
    run_tool("convert", "-cache", cache, SAMPLE_TRAIN)
    cut = tmp_path / "cut.bsv"
    cut.write_bytes(cache.read_bytes()[:-1])
    with pytest.raises(OSError) as raised:
        brisvel.read_data(cut)
    assert str(raised.value).startswith(f"error w/ {cut}")
    assert "not a whole cache" in str(raised.value)
