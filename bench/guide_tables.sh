#!/usr/bin/env bash
# The tables of the guide to lambda, T and a bias term (the README, and in
# full docs/performance.md), measured on the real data sets of
# ../shared/data (a8a to train, a9a.t to test; w8a
# split into four fifths to train and one fifth to test). The optimum of
# each objective comes from liblinear-train -s 3, the exact dual solver of
# the same problem, at C = 1 / (lambda n). Prints Markdown tables; writes
# only under bench/out/guide/.
#   bench/guide_tables.sh [data-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
DATA=${1:-../shared/data}
[ -f "$DATA/a8a" ] && [ -f "$DATA/a9a.t" ] && [ -f "$DATA/w8a" ] || {
  echo "no data sets in $DATA" >&2
  exit 1
}
install_missing liblinear-train:liblinear-tools
build_release
G=$OUT/guide
mkdir -p "$G"
awk 'NR % 5 != 0' "$DATA/w8a" >"$G/w8a.train"
awk 'NR % 5 == 0' "$DATA/w8a" >"$G/w8a.test"

objective() {  # objective lambda data model
  "$BUILD/test_objective" -lambda "$1" "$2" "$3" | awk '{ print $NF }'
}
test_error() {  # data model
  "$BUILD/predict" "$1" "$2" /dev/null | awk -F'[(/)]' '{ printf "%.4f", 1 - $2 / $3 }'
}

# The objective of liblinear's exact solution, in our terms.
optimum() {  # lambda train -> prints the optimum objective
  local lambda=$1 train=$2 n C
  n=$(wc -l <"$train")
  C=$(awk -v l="$lambda" -v n="$n" 'BEGIN { printf "%.10g", 1 / (l * n) }')
  liblinear-train -q -s 3 -B -1 -e 0.0001 -c "$C" "$train" "$G/ll.model" >/dev/null
  liblinear_weights "$G/ll.model" >"$G/ll.weights"
  objective "$lambda" "$train" "$G/ll.weights"
}

gap() { awk -v o="$1" -v p="$2" 'BEGIN { printf "%.2f%%", 100 * (o - p) / p }'; }

echo "### T on a8a (test: a9a.t), lambda 1e-4"
echo
LAMBDA=0.0001
OPT=$(optimum $LAMBDA "$DATA/a8a")
echo "Optimum (liblinear-train -s 3, C = $(awk -v n="$(wc -l <"$DATA/a8a")" 'BEGIN { printf "%.3g", 1 / (0.0001 * n) }')): $OPT; its test error $(test_error "$DATA/a9a.t" "$G/ll.weights")"
echo
echo "| T | last iterate: gap | test error | -avg T/2: gap | test error |"
echo "|---:|---:|---:|---:|---:|"
for T in 1000 10000 100000 1000000; do
  "$BUILD/train" -q -lambda $LAMBDA -iters $T "$DATA/a8a" "$G/last.model"
  "$BUILD/train" -q -lambda $LAMBDA -iters $T -avg $((T / 2)) "$DATA/a8a" "$G/avg.model"
  echo "| $T | $(gap "$(objective $LAMBDA "$DATA/a8a" "$G/last.model")" "$OPT") |" \
    "$(test_error "$DATA/a9a.t" "$G/last.model") |" \
    "$(gap "$(objective $LAMBDA "$DATA/a8a" "$G/avg.model")" "$OPT") |" \
    "$(test_error "$DATA/a9a.t" "$G/avg.model") |"
done
echo

echo "### lambda on a8a (test: a9a.t), T = 1,000,000 with -avg 500000"
echo
echo "| lambda | C = 1/(lambda n) | gap to the optimum | test error |"
echo "|---:|---:|---:|---:|"
for LAMBDA in 0.01 0.001 0.0001 0.00001 0.000001; do
  OPT=$(optimum $LAMBDA "$DATA/a8a")
  "$BUILD/train" -q -lambda $LAMBDA -iters 1000000 -avg 500000 "$DATA/a8a" "$G/avg.model"
  echo "| $LAMBDA | $(awk -v l=$LAMBDA -v n="$(wc -l <"$DATA/a8a")" 'BEGIN { printf "%.3g", 1 / (l * n) }') |" \
    "$(gap "$(objective $LAMBDA "$DATA/a8a" "$G/avg.model")" "$OPT") |" \
    "$(test_error "$DATA/a9a.t" "$G/avg.model") |"
done
echo

echo "### A bias term on w8a (four fifths to train, one fifth to test), lambda 1e-5"
echo
LAMBDA=0.00001
echo "| options | objective | training error | test error |"
echo "|---|---:|---:|---:|"
for options in "" "-bias 1"; do
  # train prints the objective; the model of -bias 1 is a header model,
  # which test_objective does not score.
  # shellcheck disable=SC2086
  obj=$("$BUILD/train" -lambda $LAMBDA -iters 1000000 -avg 500000 $options \
    "$G/w8a.train" "$G/w8a.model" | awk '$1 == "objective" { print $3 }')
  echo "| ${options:-none} | $obj |" \
    "$(test_error "$G/w8a.train" "$G/w8a.model") |" \
    "$(test_error "$G/w8a.test" "$G/w8a.model") |"
done
echo
# The bias weight is the header model's last entry, at index `dimension`.
echo "bias weight: $(awk '$1 == "weights" { getline; n = split($0, e, " "); split(e[n], p, ":"); print p[2] }' "$G/w8a.model")"
