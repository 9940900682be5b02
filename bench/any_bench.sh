#!/usr/bin/env bash
# `make bench-any`: every solver on data the dual solver finds hard, against
# the field: scikit-learn's breast_cancer (features as they come) at lambda
# 1/n, digits (even against odd, pixels 0-16) at 1e-4, a8a at 1e-6 and
# 1e-7, w8a at 1e-7; and three sets new to the project: wine (class 0
# against the rest) and diabetes (raw, above its median) at 1/n,
# make_classification's columns times 1e-3..1e3 at 1e-4. For each: train's
# default (auto), -solver dual, newton and sgd, liblinear-train -s 3 -B -1
# -e 1e-6, and LinearSVC(hinge, tol 1e-7, max_iter 1e6, no intercept) at
# C = 1/(lambda n); whole-process seconds, iterations, the objective's
# distance to the optimum (train -solver newton -tol 1e-9, certified by its
# own gap and, up to 5,000 rows, by a dual point any_bench.py builds itself)
# and whether each printed gap bounds it; a plot of the gap against seconds (the dual's trace, every
# run's end). Rounds alternate; min and median of ROUNDS (default 3).
# ANY_SETS="name ..." runs those sets alone. Writes only under $OUT/any/.
#   bench/any_bench.sh [data-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
DATA=${1:-../shared/data}
ROUNDS=${ROUNDS:-3}
D=$OUT/any
mkdir -p "$D"
install_missing liblinear-train:liblinear-tools /usr/bin/time:time
build_release
say "load before: $(uptime)"
/usr/bin/python3 bench/any_bench.py data "$D"
ROWS_OF="breast_cancer:$D/breast_cancer:auto digits:$D/digits:0.0001"
if [ -f "$DATA/a8a" ] && [ -f "$DATA/w8a" ]; then
  ROWS_OF="$ROWS_OF a8a:$DATA/a8a:0.000001 a8a:$DATA/a8a:0.0000001 w8a:$DATA/w8a:0.0000001"
fi
# The three new sets (any_bench.py's NEW_SETS), tabled apart.
ROWS_OF="$ROWS_OF wine:$D/wine:auto diabetes:$D/diabetes:auto"
ROWS_OF="$ROWS_OF scaled_classification:$D/scaled_classification:0.0001"
if [ -n "${ANY_SETS:-}" ]; then  # e.g. ANY_SETS="wine diabetes": those alone
  kept=
  for entry in $ROWS_OF; do
    [[ " $ANY_SETS " == *" ${entry%%:*} "* ]] && kept="$kept $entry"
  done
  ROWS_OF=$kept
fi
printed() { awk -F' = ' -v k="$2" '$1 == k { print $2 }' "$1"; }
# To all its digits: the tools print six, too few for a distance of 1e-6.
objective_of() { /usr/bin/python3 bench/any_bench.py objective "$1" "$2" "$3"; }
seconds_of() {
  local start=$EPOCHREALTIME
  "$@" >"$D/timed.log" 2>&1
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}
RUNS=$D/runs.csv
OPT=$D/optima.csv
echo "set,lambda,tool,round,seconds,iterations,objective,gap" >"$RUNS"
echo "set,lambda,optimum,lower,independent_lower" >"$OPT"
for entry in $ROWS_OF; do
  IFS=: read -r name train L <<<"$entry"
  n=$(wc -l <"$train")
  [ "$L" = auto ] && L=$(awk -v n="$n" 'BEGIN { printf "%.17g", 1 / n }')
  C=$(awk -v l="$L" -v n="$n" 'BEGIN { printf "%.17g", 1 / (l * n) }')
  tag=$name.$L
  say "$tag: n = $n, C = $C"
  "$BUILD/train" -solver newton -tol 1e-9 -epochs 100000 -lambda "$L" -model_format header \
    "$train" "$D/$tag.opt.model" >"$D/$tag.opt.out"
  independent=  # its least squares are dense: the small sets only
  if [ "$n" -le 5000 ]; then
    independent=$(/usr/bin/python3 bench/any_bench.py lower "$L" "$train" "$D/$tag.opt.model")
  fi
  echo "$name,$L,$(objective_of "$L" "$train" "$D/$tag.opt.model"),$(printed "$D/$tag.opt.out" "dual objective"),$independent" >>"$OPT"
  "$BUILD/train" -q -solver dual -lambda "$L" -trace "$D/$tag.trace" \
    "$train" "$D/$tag.traced.model" 2>/dev/null
  for round in $(seq "$ROUNDS"); do
    for solver in auto dual newton sgd; do
      opts=(-lambda "$L" -model_format header)  # every digit of the weights
      [ "$solver" = auto ] || opts+=(-solver "$solver")
      s=$(seconds_of "$BUILD/train" "${opts[@]}" "$train" "$D/$tag.m")
      its=$(printed "$D/timed.log" rounds)
      nt=$(printed "$D/timed.log" "newton iterations")
      [ -n "$nt" ] && its="${its:-0}+${nt}N"
      [ "$solver" = sgd ] && its="$(printed "$D/timed.log" epochs) epochs"
      echo "$name,$L,train $solver,$round,$s,$its,$(objective_of "$L" "$train" "$D/$tag.m"),$(printed "$D/timed.log" "duality gap")" >>"$RUNS"
    done
    s=$(seconds_of liblinear-train -s 3 -B -1 -e 0.000001 -c "$C" "$train" "$D/$tag.ll")
    its=$(sed -n 's/.*#iter = \([0-9]*\).*/\1/p' "$D/timed.log")
    if grep -q "maximum number of iterations" "$D/timed.log"; then its="$its (cap)"; fi
    liblinear_weights "$D/$tag.ll" >"$D/$tag.ll.w"
    echo "$name,$L,liblinear -e 1e-6,$round,$s,$its,$(objective_of "$L" "$train" "$D/$tag.ll.w")," >>"$RUNS"
    if /usr/bin/python3 -c "import sklearn" 2>/dev/null; then
      s=$(seconds_of /usr/bin/python3 bench/linearsvc_fit.py "$train" "$L" 1e-7 "$D/$tag.svc.w")
      echo "$name,$L,LinearSVC tol 1e-7,$round,$s,,$(objective_of "$L" "$train" "$D/$tag.svc.w")," >>"$RUNS"
    fi
  done
done
say "load after: $(uptime)"
/usr/bin/python3 bench/any_bench.py summary "$RUNS" "$OPT" "$D"
