"""What the Python tests share: where the project and its built tools are,
running a tool, and the text forms in which the tools print numbers."""

import os
import pathlib
import subprocess

import pytest

PROJECT = pathlib.Path(
    os.environ.get("BRISVEL_SOURCE_DIR",
                   pathlib.Path(__file__).resolve().parents[2]))
TOOLS = pathlib.Path(os.environ.get("BRISVEL_TOOL_DIR", PROJECT / "build"))
SAMPLE_TRAIN = PROJECT / "samples" / "train.txt"
SAMPLE_TEST = PROJECT / "samples" / "test.txt"
SHARED_DATA = PROJECT.parent / "shared" / "data"


def run_tool(name, *args, env=None):
    """Runs a built tool; its standard output. A failing run fails the
    test with the tool's messages."""
    path = TOOLS / name
    if not path.exists():
        pytest.skip(f"{path} is not built")
    done = subprocess.run([str(path), *map(str, args)], capture_output=True,
                          text=True, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout


def stream_text(value):
    """A double as a C++ stream writes it by default: 6 significant digits,
    as %g does."""
    return "%g" % value


def model_text(weights):
    """Weights as the model file holds them: "i:value " for each non-zero
    coordinate, then a line end."""
    return "".join(f"{i}:{stream_text(v)} " for i, v in enumerate(weights)
                   if v != 0) + "\n"


def printed_results(stdout):
    """The results train prints, name -> text, without the CPU times."""
    results = {}
    for line in stdout.splitlines():
        name, _, value = line.partition(" = ")
        if value and not name.endswith("time"):
            results[name] = value
    return results


def bits(array):
    """An array's bytes, so that equal means equal to the last bit (the sign
    of a zero included)."""
    import numpy as np
    return np.ascontiguousarray(array).tobytes()
