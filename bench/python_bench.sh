#!/usr/bin/env bash
# `make bench-python`: the Python package against scikit-learn on the
# generated set of 200,000 rows (bench/common.sh): read_data against
# load_svmlight_file on every thread and on one, the time to fit within 1%
# of the optimum at lambda 1e-4 for LinearSVM, SGDClassifier and LinearSVC
# (the optimum: LinearSVC's objective at tolerance 1e-3), and the test
# accuracy of the three on a9a.t after a8a where the shared data are
# present. Writes only under bench/out/ (python-*.json, python.csv,
# python.md); times are medians of ROUNDS alternating rounds (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

ROUNDS=${ROUNDS:-5}
PYTHON=${BRISVEL_PYTHON:-/usr/bin/python3}
SHARED=../shared/data

bash scripts/install-deps.sh build python
build_release -DBRISVEL_PYTHON_EXECUTABLE="$PYTHON"
TRAIN=$OUT/train.txt
make_split "$ROWS" "$TRAIN" "$OUT/test.txt"
export PYTHONPATH=$BUILD/python
run() { "$PYTHON" bench/python_bench.py "$@"; }

say "read_data against load_svmlight_file, $(nproc) threads, $ROUNDS rounds"
run load "$TRAIN" "$ROUNDS" >"$OUT/python-load-all.json"
say "the same on one thread"
OMP_NUM_THREADS=1 run load "$TRAIN" "$ROUNDS" >"$OUT/python-load-one.json"
say "the optimum at lambda $LAMBDA"
OPTIMUM=$(run optimum "$TRAIN" "$LAMBDA" | "$PYTHON" -c 'import json, sys; print(repr(json.load(sys.stdin)["optimum"]))')
say "optimum $OPTIMUM; fits to within 1%"
run fit "$TRAIN" "$LAMBDA" "$ROUNDS" "$OPTIMUM" >"$OUT/python-fit.json"
rm -f "$OUT/python-accuracy.json"
if [ -f "$SHARED/a8a" ] && [ -f "$SHARED/a9a.t" ]; then
  say "a8a, then a9a.t"
  run accuracy "$SHARED/a8a" "$SHARED/a9a.t" "$LAMBDA" >"$OUT/python-accuracy.json"
else
  say "no $SHARED/a8a and a9a.t: no accuracy figures"
fi
run report "$OUT" | tee "$OUT/python.md"
