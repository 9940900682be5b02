#!/usr/bin/env bash
# `make bench-classes`: labels, classes, a bias and weights on real sets.
#  - digits (10 classes) and iris (3) from sklearn.datasets, seven tenths
#    to train (stratified, random_state 0): train's test accuracy against
#    LinearSVC (one against the rest, hinge, no intercept) at C = 1 (lambda
#    = 1/n), T = 1000 n with -avg T/2; LinearSVM's model file against
#    train's, byte for byte.
#  - w8a (four fifths to train, one fifth to test; lambda 1e-5, T =
#    1,000,000, -avg 500,000): without and with -bias 1; and the accuracy
#    and balanced accuracy without and with -w for balanced classes
#    (n / (2 n_class)).
#  - predict against liblinear-predict on liblinear-train's a8a model,
#    scoring a8a ten times over: the same labels, and whole-process seconds
#    of ROUNDS alternating rounds (min and median), with the load.
# Writes only under bench/out/classes/.
#   bench/classes_bench.sh [data-folder]
# Or, the classes of one against the rest trained at once, whole processes
# in ROUNDS alternating rounds (min and median), with the load: digits (all
# 1797, features / 16, C = 1: lambda = 1/n) against liblinear-train -s 3
# -B -1 -c 1, and a generated set of 50 classes against BASE_TRAIN (a train
# of classes one after another) at the defaults, the models compared:
#   bench/classes_bench.sh at-once BASE_TRAIN
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
if [ "${1:-}" = at-once ]; then
  BASE=${2:?"the train to compare with"}
  ROUNDS=${ROUNDS:-5}
  PYTHON=${BRISVEL_PYTHON:-/usr/bin/python3}
  C=$OUT/classes
  mkdir -p "$C"
  install_missing liblinear-train:liblinear-tools
  [ -x "$BUILD/train" ] || build_release
  "$PYTHON" bench/classes_bench.py at_once "$C"
  n=$(wc -l <"$C/digits16")
  lambda=$(awk -v n="$n" 'BEGIN { printf "%.17g", 1 / n }')
  # round NAME COMMAND...: one timed run, its seconds appended to NAME.
  round() {
    local name=$1 a b
    shift
    a=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    b=$EPOCHREALTIME
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", b - a }' >>"$C/$name.times"
  }
  rm -f "$C"/*.times
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  for r in $(seq "$ROUNDS"); do
    round liblinear liblinear-train -q -s 3 -B -1 -c 1 "$C/digits16" "$C/digits.liblinear"
    round digits "$BUILD/train" -q -lambda "$lambda" "$C/digits16" "$C/digits.model"
    round base_digits "$BASE" -q -lambda "$lambda" "$C/digits16" "$C/digits.base"
    round base50 "$BASE" -q "$C/classes50" "$C/classes50.base"
    round ours50 "$BUILD/train" -q "$C/classes50" "$C/classes50.model"
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "| run | min seconds | median seconds |"
  echo "|---|---:|---:|"
  for name in liblinear digits base_digits base50 ours50; do
    echo "| $name | $(sort -g "$C/$name.times" | head -1) | $(median <"$C/$name.times") |"
  done
  same=$(cmp -s "$C/classes50.base" "$C/classes50.model" &&
    cmp -s "$C/digits.base" "$C/digits.model" && echo "the same bytes" || echo "MODELS DIFFER")
  echo
  echo "digits / liblinear: median $(ratio "$(median <"$C/digits.times")" "$(median <"$C/liblinear.times")")" \
    "(target <= 0.8); 50 classes / $BASE: median $(ratio "$(median <"$C/ours50.times")" "$(median <"$C/base50.times")")" \
    "(target <= 0.35); both sets' models of $same; $(nproc) cores, $ROUNDS alternating rounds; load average $load_before before, $load_after after."
  exit 0
fi
DATA=${1:-../shared/data}
ROUNDS=${ROUNDS:-9}
PYTHON=${BRISVEL_PYTHON:-/usr/bin/python3}
C=$OUT/classes
mkdir -p "$C"
install_missing liblinear-train:liblinear-tools
"$PYTHON" -c "import sklearn" 2>/dev/null ||
  { echo "$PYTHON lacks scikit-learn (scripts/install-deps.sh python)" >&2; exit 1; }
build_release -DBRISVEL_PYTHON_EXECUTABLE="$PYTHON"
export PYTHONPATH=$BUILD/python
py() { "$PYTHON" bench/classes_bench.py "$@"; }
accuracy() { "$BUILD/predict" "$1" "$2" /dev/null | awk -F'[(/)]' '{ printf "%.4f", $2 / $3 }'; }

echo "### digits and iris from the shell, against LinearSVC"
echo
echo "| set | classes | lambda (C = 1) | T | train: test accuracy | LinearSVC | mean objective, ours / LinearSVC's | LinearSVM's model file |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
py write "$C"
for name in digits iris; do
  n=$(wc -l <"$C/$name.train")
  lambda=$(awk -v n="$n" 'BEGIN { printf "%.17g", 1 / n }')
  T=$((1000 * n))
  "$BUILD/train" -q -lambda "$lambda" -iters "$T" -avg $((T / 2)) \
    "$C/$name.train" "$C/$name.model"
  json=$(py compare "$name" "$C" "$lambda" "$T")
  field() { "$PYTHON" -c "import json, sys; print(json.loads(sys.argv[1])['$1'])" "$json"; }
  same=$(cmp -s "$C/$name.model" "$C/$name.python.model" && echo "the same bytes" || echo "DIFFERS")
  classes=$(awk '$1 == "labels" { print NF - 1 }' "$C/$name.model")
  printf "| %s | %s | %.3g | %s | %s | %.4f | %.5f / %.5f | %s |\n" "$name" "$classes" \
    "$lambda" "$T" "$(accuracy "$C/$name.test" "$C/$name.model")" \
    "$(field linearsvc_accuracy)" "$(field linearsvm_objective)" \
    "$(field linearsvc_objective)" "$same"
done
echo

if [ -f "$DATA/w8a" ]; then
  awk 'NR % 5 != 0' "$DATA/w8a" >"$C/w8a.train"
  awk 'NR % 5 == 0' "$DATA/w8a" >"$C/w8a.test"
  W=(-q -lambda 0.00001 -iters 1000000 -avg 500000)
  n=$(wc -l <"$C/w8a.train")
  pos=$(awk '$1 == 1' "$C/w8a.train" | wc -l)
  wp=$(awk -v n="$n" -v c="$pos" 'BEGIN { printf "%.17g", n / (2 * c) }')
  wn=$(awk -v n="$n" -v c=$((n - pos)) 'BEGIN { printf "%.17g", n / (2 * c) }')
  echo "### w8a: a bias and class weights (lambda 1e-5, T = 1,000,000, -avg 500000)"
  echo
  echo "| options | objective | training error | test error | test accuracy | balanced accuracy |"
  echo "|---|---:|---:|---:|---:|---:|"
  for options in "" "-bias 1" "-w 1 $wp -w -1 $wn" "-bias 1 -w 1 $wp -w -1 $wn"; do
    # shellcheck disable=SC2086
    objective=$("$BUILD/train" "${W[@]:1}" $options "$C/w8a.train" "$C/w8a.model" |
      awk '$1 == "objective" { print $3 }')
    [ "$options" = "-bias 1" ] && bias_weight=$(awk '$1 == "weights" { getline; n = split($0, e, " "); split(e[n], p, ":"); print p[2] }' "$C/w8a.model")
    "$BUILD/predict" "$C/w8a.test" "$C/w8a.model" "$C/w8a.predictions" >/dev/null
    read -r acc bal < <(py balanced "$C/w8a.test" "$C/w8a.predictions")
    shown=${options//$wp/n\/(2 n+)}
    shown=${shown//$wn/n\/(2 n-)}
    printf "| %s | %s | %.4f | %.4f | %s | %s |\n" "${shown:-none}" "$objective" \
      "$(awk -v a="$(accuracy "$C/w8a.train" "$C/w8a.model")" 'BEGIN { print 1 - a }')" \
      "$(awk -v a="$acc" 'BEGIN { print 1 - a }')" "$acc" "$bal"
  done
  echo "(n+ = $pos of n = $n training examples; the bias weight of -bias 1: $bias_weight)"
  echo
fi

if [ -f "$DATA/a8a" ]; then
  liblinear-train -q "$DATA/a8a" "$C/a8a.liblinear" >/dev/null
  for i in 1 2 3 4 5 6 7 8 9 10; do cat "$DATA/a8a"; done >"$C/a8a10"
  say "predict and liblinear-predict, $ROUNDS alternating rounds"
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  : >"$C/predict.times"
  for r in $(seq "$ROUNDS"); do
    a=$EPOCHREALTIME
    liblinear-predict "$C/a8a10" "$C/a8a.liblinear" "$C/theirs" >/dev/null
    b=$EPOCHREALTIME
    "$BUILD/predict" "$C/a8a10" "$C/a8a.liblinear" "$C/ours" >/dev/null
    c=$EPOCHREALTIME
    echo "$a $b $c" | awk '{ printf "%.4f %.4f\n", $2 - $1, $3 - $2 }' >>"$C/predict.times"
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  same=$(cmp -s "$C/theirs" "$C/ours" && echo "the same labels" || echo "LABELS DIFFER")
  theirs_min=$(cut -d' ' -f1 "$C/predict.times" | sort -g | head -1)
  theirs_med=$(cut -d' ' -f1 "$C/predict.times" | median)
  ours_min=$(cut -d' ' -f2 "$C/predict.times" | sort -g | head -1)
  ours_med=$(cut -d' ' -f2 "$C/predict.times" | median)
  echo "### predict on liblinear-train's a8a model, a8a ten times over ($(wc -l <"$C/a8a10") lines)"
  echo
  echo "| tool | min seconds | median seconds |"
  echo "|---|---:|---:|"
  echo "| liblinear-predict | $theirs_min | $theirs_med |"
  echo "| predict ($(getconf _NPROCESSORS_ONLN) threads) | $ours_min | $ours_med |"
  echo
  echo "$same; median ratio $(ratio "$theirs_med" "$ours_med") (min $(ratio "$theirs_min" "$ours_min")); whole processes, $ROUNDS alternating rounds; load average $load_before before, $load_after after."
fi
