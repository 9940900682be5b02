"""read_data: the tools' reader into SciPy matrices. It agrees with
scikit-learn's loader on every file that both accept, keeps what that
loader refuses as the tools read it, reads large files on every thread to
the same matrix, and raises the reader's errors."""

import locale
import os
import random
import subprocess
import sys

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.datasets import load_svmlight_file

import brisvel
from conftest import SAMPLE_TEST, SAMPLE_TRAIN, SHARED_DATA, bits


def varied_file(path, rows, seed):
    """Rows that both readers take, in varied spellings: labels as 1, +1,
    -1, 1.0; values in every notation; qid tokens, comments and comment
    lines; increasing indices from 0."""
    rng = random.Random(seed)
    lines = []
    for _ in range(rows):
        if rng.random() < 0.05:
            lines.append("# a comment line")
            continue
        fields = [rng.choice(["1", "+1", "-1", "1.0", "-1.000"])]
        if rng.random() < 0.1:
            fields.append(f"qid:{rng.randrange(100)}")
        index = -1
        for _ in range(rng.randrange(12)):
            index += 1 + rng.randrange(40)
            value = rng.choice([
                f"{rng.uniform(-5, 5):.6g}", f"{rng.uniform(0, 1):.17g}",
                f"{rng.uniform(-1e5, 1e5):e}", "1", "-2.5E-3", ".5"])
            fields.append(f"{index}:{value}")
        if rng.random() < 0.1:
            fields.append("# trailing note")
        lines.append(" ".join(fields))
    path.write_text("\n".join(lines) + "\n")
    return path


def assert_same_as_sklearn(path):
    X, y = brisvel.read_data(path)
    want_X, want_y = load_svmlight_file(str(path), zero_based=True)
    assert isinstance(X, sp.csr_matrix) and X.dtype == np.float64
    assert y.dtype.kind == "i" and y.tolist() == want_y.tolist()
    assert X.shape == want_X.shape
    assert X.indptr.tolist() == want_X.indptr.tolist()
    assert X.indices.tolist() == want_X.indices.tolist()
    assert bits(X.data) == bits(want_X.data)


@pytest.mark.parametrize("path", [SAMPLE_TRAIN, SAMPLE_TEST])
def test_samples_match_sklearns_loader(path):
    assert_same_as_sklearn(path)


@pytest.mark.parametrize("rows", [300, 40000])
def test_varied_files_match_sklearns_loader(tmp_path, rows):
    """40,000 rows are read in parallel ranges."""
    assert_same_as_sklearn(varied_file(tmp_path / "data.txt", rows, rows))


@pytest.mark.skipif(not SHARED_DATA.is_dir(), reason="no shared data sets")
@pytest.mark.parametrize("name", ["a8a", "a9a.t", "w8a"])
def test_shared_sets_match_sklearns_loader(name):
    if not (SHARED_DATA / name).exists():
        pytest.skip(f"{name} is not in {SHARED_DATA}")
    assert_same_as_sklearn(SHARED_DATA / name)


def rows_of(X):
    return [list(zip(X.indices[X.indptr[r]:X.indptr[r + 1]].tolist(),
                     X.data[X.indptr[r]:X.indptr[r + 1]].tolist()))
            for r in range(X.shape[0])]


# Files the tools read as written where scikit-learn's loader differs or
# refuses: (what, text, rows of (index, value), labels, columns).
EDGE_CASES = [
    ("reading order kept", "1 7:2 3:0.5\n", [[(7, 2.0), (3, 0.5)]], [1], 8),
    ("repeated index kept", "-1 4:1 4:2\n", [[(4, 1.0), (4, 2.0)]], [-1], 5),
    ("explicit zero kept", "1 2:0 3:1\n", [[(2, 0.0), (3, 1.0)]], [1], 4),
    ("label only", "-1\n1 0:1\n", [[], [(0, 1.0)]], [-1, 1], 1),
    ("empty file", "", [], [], 0),
    ("only comments", "# a\n#\n", [], [], 0),
    ("byte-order mark and CRLF", "\ufeff1 1:2\r\n-1 2:3\r\n",
     [[(1, 2.0)], [(2, 3.0)]], [1, -1], 3),
    ("no final line end", "1 1:1\n-1 2:2", [[(1, 1.0)], [(2, 2.0)]],
     [1, -1], 3),
]


@pytest.mark.parametrize("what,text,rows,labels,columns", EDGE_CASES,
                         ids=[case[0] for case in EDGE_CASES])
def test_rows_as_the_tools_read_them(tmp_path, what, text, rows, labels,
                                     columns):
    path = tmp_path / "data.txt"
    path.write_bytes(text.encode())
    X, y = brisvel.read_data(path)
    assert X.shape == (len(labels), columns)
    assert y.tolist() == labels
    assert rows_of(X) == rows


def test_negative_zero_keeps_its_sign(tmp_path):
    path = tmp_path / "data.txt"
    path.write_text("1 0:-0\n")
    X, _ = brisvel.read_data(path)
    assert np.signbit(X.data[0])


def test_largest_index_takes_wide_indices(tmp_path):
    """An index beyond 32-bit column numbers gives 64-bit index arrays, as
    scipy needs them for that many columns."""
    path = tmp_path / "data.txt"
    path.write_text("1 0:1 4294967294:2\n-1 5:3\n")
    X, y = brisvel.read_data(path)
    assert X.shape == (2, 4294967295)
    assert X.indices.dtype == np.int64 and X.indptr.dtype == np.int64
    assert rows_of(X) == [[(0, 1.0), (4294967294, 2.0)], [(5, 3.0)]]


def test_n_features_widens_the_matrix(tmp_path):
    path = tmp_path / "data.txt"
    path.write_text("1 0:1 3:2\n")
    X, _ = brisvel.read_data(path, n_features=10)
    assert X.shape == (1, 10) and rows_of(X) == [[(0, 1.0), (3, 2.0)]]
    with pytest.raises(ValueError, match="n_features is 3, but .* has 4"):
        brisvel.read_data(path, n_features=3)


def test_one_thread_reads_the_same_matrix(tmp_path):
    """A file large enough for the parallel reader, read again in a process
    with OMP_NUM_THREADS=1."""
    path = varied_file(tmp_path / "data.txt", 60000, 5)
    X, y = brisvel.read_data(path)
    script = ("import sys, numpy as np, brisvel\n"
              "X, y = brisvel.read_data(sys.argv[1])\n"
              "np.savez(sys.argv[2], data=X.data, indices=X.indices, "
              "indptr=X.indptr, y=y, shape=X.shape)\n")
    saved = tmp_path / "one.npz"
    subprocess.run([sys.executable, "-c", script, str(path), str(saved)],
                   check=True, env={**os.environ, "OMP_NUM_THREADS": "1"})
    one = np.load(saved)
    assert bits(one["data"]) == bits(X.data)
    assert bits(one["indices"]) == bits(X.indices)
    assert bits(one["indptr"]) == bits(X.indptr)
    assert bits(one["y"]) == bits(y)
    assert tuple(one["shape"]) == X.shape


def test_missing_file_and_directory_raise_os_error(tmp_path):
    for path in (tmp_path / "missing.txt", tmp_path):
        with pytest.raises(OSError) as raised:
            brisvel.read_data(path)
        assert str(raised.value) == f"error w/ {path}"


@pytest.mark.parametrize("path", ["data\0.txt", b"data\0.txt"])
def test_path_with_a_nul_byte_raises_value_error_as_open_does(path):
    """A path is cut at a NUL byte by the C library: no file has such a
    name, and open refuses it."""
    with pytest.raises(ValueError, match="embedded null byte"):
        open(path)
    with pytest.raises(ValueError, match="embedded null byte"):
        brisvel.read_data(path)


def comma_locale(folder):
    """The name of a locale with a decimal comma, after making one in
    folder (LOCPATH) when none is installed; None when none can be had."""
    for name in ("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"):
        try:
            locale.setlocale(locale.LC_ALL, name)
            return name
        except locale.Error:
            pass
    made = subprocess.run(
        ["localedef", "-i", "de_DE", "-f", "UTF-8",
         str(folder / "de_DE.UTF-8")], capture_output=True)
    if made.returncode != 0 and not (folder / "de_DE.UTF-8").exists():
        return None
    os.environ["LOCPATH"] = str(folder)
    return "de_DE.UTF-8"


def test_numbers_read_the_same_in_every_locale(tmp_path):
    """A program that sets a locale with a decimal comma still reads the
    numbers as the file means them: 1.5e-400, whose underflow the C library
    converts, is 0, not 1."""
    path = tmp_path / "data.txt"
    path.write_text("1 1:1.5e-400 2:2.5\n-1 3:-2.5e-330 4:3e-320\n")
    X_c, _ = brisvel.read_data(path)
    had_locpath = os.environ.get("LOCPATH")
    try:
        name = comma_locale(tmp_path)
        if name is None:
            pytest.skip("no locale with a decimal comma is installed, and "
                        "localedef cannot make one here")
        locale.setlocale(locale.LC_ALL, name)
        assert locale.localeconv()["decimal_point"] == ","
        X, _ = brisvel.read_data(path)
    finally:
        locale.setlocale(locale.LC_ALL, "C")
        if had_locpath is None:
            os.environ.pop("LOCPATH", None)
        else:
            os.environ["LOCPATH"] = had_locpath
    assert bits(X.data) == bits(np.array([0.0, 2.5, -0.0, 3e-320]))
    assert bits(X.data) == bits(X_c.data)


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer's shadow memory does not "
                    "run under a limit of virtual memory")
def test_memory_that_runs_short_is_a_memory_error(tmp_path):
    """A line too long for the memory left, read on several threads, raises
    MemoryError: the interpreter goes on."""
    path = tmp_path / "long.txt"
    with open(path, "w") as f:
        f.write("-1 1:0.5\n" * 10)
        f.write("1 " + " ".join(f"{i % 100}:1" for i in range(8000000)))
        f.write("\n" + "-1 1:0.5\n" * 10)
    script = f"""
import resource, brisvel
size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0])
limit = (size + 150000) * 1024
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    brisvel.read_data({str(path)!r})
    print("read")
except MemoryError:
    print("MemoryError")
print("on")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True,
                          text=True, env={**os.environ,
                                          "OMP_NUM_THREADS": "8"})
    assert (done.returncode, done.stdout) == (0, "MemoryError\non\n"), \
        done.stderr


def test_path_that_is_not_utf8_is_named_readably(tmp_path):
    path = os.fsencode(tmp_path) + b"/caf\xe9.txt"
    with pytest.raises(OSError, match=r"caf\\xe9\.txt"):
        brisvel.read_data(path)


@pytest.mark.parametrize("line,problem", [
    ("1.5 1:1", 'label "1.5" is not a whole number from -2147483648 to '
     '2147483647'),
    ("1 1:x", '"1:x" is not index:value'),
    ("", "the line holds no label"),
    ("1 4294967295:1", "index 4294967295 is beyond the largest, 4294967294"),
])
def test_bad_line_raises_value_error_with_the_readers_message(
        tmp_path, line, problem):
    path = tmp_path / "data.txt"
    path.write_text(f"1 1:1\n# note\n{line}\n-1 2:2\n")
    with pytest.raises(ValueError) as raised:
        brisvel.read_data(path)
    assert str(raised.value) == ("Error reading SVM-light format. Abort.\n"
                                 f"{path}:3: {problem}")


def test_first_bad_line_of_a_large_file_is_told(tmp_path):
    """Read in parallel ranges, the fault told is the first in the file."""
    path = varied_file(tmp_path / "data.txt", 60000, 9)
    lines = path.read_text().splitlines()
    lines[41234] = "0.5 1:1"
    lines[50000] = "3.5 1:1"
    path.write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError, match=f'{path}:41235: label "0.5" is not'):
        brisvel.read_data(path)


@pytest.mark.parametrize("suffix", [".gz", ".bz2", ".xz"])
def test_compressed_files_read_as_their_text(tmp_path, suffix):
    """A file compressed (named for its format or not: the first bytes tell
    it) gives the text's matrix; a bad line its error with the line; one
    cut short an error that names the format."""
    import bz2
    import gzip
    import lzma
    opener = {".gz": gzip, ".bz2": bz2, ".xz": lzma}[suffix]
    text = varied_file(tmp_path / "data.txt", 5000, 3)
    packed = tmp_path / "data.bin"
    packed.write_bytes(opener.compress(text.read_bytes()))
    X, y = brisvel.read_data(packed)
    want_X, want_y = brisvel.read_data(text)
    assert bits(X.data) == bits(want_X.data)
    assert X.indices.tolist() == want_X.indices.tolist()
    assert X.indptr.tolist() == want_X.indptr.tolist()
    assert y.tolist() == want_y.tolist()

    bad = tmp_path / "bad.txt"
    bad.write_text("1 1:1\n1 1:1\n-1 2:x\n")
    packed.write_bytes(opener.compress(bad.read_bytes()))
    with pytest.raises(ValueError) as plain:
        brisvel.read_data(bad)
    with pytest.raises(ValueError) as compressed:
        brisvel.read_data(packed)
    assert str(compressed.value) == str(plain.value).replace(
        str(bad), str(packed))
    assert ":3:" in str(compressed.value)

    whole = opener.compress(text.read_bytes())
    packed.write_bytes(whole[:len(whole) // 2])
    with pytest.raises(OSError, match="stream is corrupt.*cut short"):
        brisvel.read_data(packed)
