#!/usr/bin/env bash
# The package installs offline with pip into a virtual environment that
# sees the system's packages, as the README says, and the installed copy
# trains as train does on the demo's sample (without the intercept that
# train does not fit by default).
#
#   check_pip_install.sh <source-dir> <python>
#
# Exit status 77 (skipped) where the interpreter cannot make such an
# environment.
set -euo pipefail
source_dir=$1
python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$python" -m venv --system-site-packages "$work/venv" >/dev/null 2>&1; then
  echo "skipped: $python cannot make a virtual environment with pip" >&2
  exit 77
fi
# pip builds in the folder it is given: a copy of the tree, without builds.
mkdir "$work/src"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git \
  --exclude=./bench/out --exclude=./python/build -cf - . |
  tar -C "$work/src" -xf -
"$work/venv/bin/pip" install --quiet --no-index --no-build-isolation \
  "$work/src/python"
cd "$work"
"$work/venv/bin/python" - "$source_dir/samples/train.txt" <<'PY'
import sys
import brisvel
assert brisvel.__file__.startswith(sys.prefix), brisvel.__file__
X, y = brisvel.read_data(sys.argv[1])
objective = brisvel.LinearSVM(fit_intercept=False).fit(X, y).objective_
assert "%g" % objective == "0.366403", objective
PY
