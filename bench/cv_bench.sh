#!/usr/bin/env bash
# `make bench-cv`: choosing lambda by 5-fold cross-validation over the 16
# values 1e-2, 5e-3, 2e-3, 1e-3, ..., 1e-7 (1, 2, 5 a decade), whole
# processes, on a8a, w8a (from the data folder; left out, in one line, where
# absent) and the generated 200,000-row set (syn200k):
#   cv        train -cv 5 -lambda L1,...,L16 DATA MODEL: the path, its table
#             and the model at the best lambda;
#   scratch   a fit per lambda from zero: 16 x 5 trainings of train -lambda L
#             on the folds, written by the same rule (the i-th example of
#             each label in file order goes to fold i mod 5), then one
#             default train at the lambda of the best mean accuracy;
#   liblinear liblinear-train -s 3 -v 5 -c C, one process per C = 1/(lambda n);
#   sklearn   GridSearchCV(LinearSVC(loss="hinge", fit_intercept=False),
#             {"C": Cs}, cv=5, n_jobs=CV_JOBS) (bench/cv_sklearn.py);
#   default   one default train on the whole set at the lambda cv chose
#             (scratch's where cv is refused).
# Rounds alternate (cv scratch liblinear sklearn default, again ...); min and
# median of ROUNDS (default 3). The accuracy of each lambda is counted as
# predict counts it (scratch's models scored by predict, outside the clock).
# A train without -cv (refused as an option) leaves cv out, in one line.
# Writes only under $OUT/cv/: runs.csv, accuracy.csv, cv.md and cv.png.
#   bench/cv_bench.sh [data-folder]
# Knobs: ROUNDS, CV_SETS (default "a8a w8a syn200k"), CV_JOBS (GridSearchCV's
# n_jobs, default -1: every core), CV_TOOLS (default all five), CV_TRAIN
# (the train that runs -cv; default the build's), CV_TABLES_ONLY=1 (the
# table and the plot again from the last run's CSVs).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
DATA=${1:-../shared/data}
ROUNDS=${ROUNDS:-3}
CV_SETS=${CV_SETS:-a8a w8a syn200k}
CV_JOBS=${CV_JOBS:--1}
CV_TOOLS=${CV_TOOLS:-cv scratch liblinear sklearn default}
FOLDS=5
LAMBDAS="0.01 0.005 0.002 0.001 0.0005 0.0002 0.0001 5e-05 2e-05 1e-05 5e-06 2e-06 1e-06 5e-07 2e-07 1e-07"
D=$OUT/cv
mkdir -p "$D"
RUNS=$D/runs.csv
ACC=$D/accuracy.csv
# Whole-process wall seconds to the microsecond; the output in $D/timed.log.
# The command's status is the function's.
seconds_of() {
  local start end status=0
  start=$(date +%s%N)
  "$@" >"$D/timed.log" 2>&1 || status=$?
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
  return $status
}
stats() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%s %s\n", v[1], m }'; }
examples_of() { awk '!/^[[:space:]]*(#|$)/ { n++ } END { print n + 0 }' "$1"; }
c_of() { awk -v l="$1" -v n="$2" 'BEGIN { printf "%.17g", 1 / (l * n) }'; }

if [ "${CV_TABLES_ONLY:-0}" != 1 ]; then
LOAD_BEFORE=$(uptime | sed 's/.*load/load/')
echo "$LOAD_BEFORE" >"$D/load_before.txt"
install_missing liblinear-train:liblinear-tools
build_release
say "load before: $LOAD_BEFORE"

SETS=""
for name in $CV_SETS; do
  case $name in
    syn200k)
      make_split "$ROWS" "$OUT/train.txt" "$OUT/test.txt"
      SETS="$SETS syn200k:$OUT/train.txt" ;;
    *)
      if [ -f "$DATA/$name" ]; then
        SETS="$SETS $name:$DATA/$name"
      else
        say "$DATA/$name is absent: $name left out"
      fi ;;
  esac
done
HAVE_SKLEARN=1
/usr/bin/python3 -c "import sklearn" 2>/dev/null || {
  HAVE_SKLEARN=0
  say "scikit-learn is absent: GridSearchCV left out"
}
CV_TRAIN=${CV_TRAIN:-$BUILD/train}
HAVE_CV=1
if ! "$CV_TRAIN" -h 2>/dev/null | grep -q -- '^ *-cv '; then
  HAVE_CV=0
  say "this train has no -cv: the path left out"
fi

# write_folds DATA PREFIX: PREFIX.<f>.train and PREFIX.<f>.test, f = 0..4:
# the i-th example of each label (in file order, from 0) is in fold i mod 5.
write_folds() {
  awk -v k=$FOLDS -v out="$2" '
    /^[[:space:]]*(#|$)/ { next }
    { label = $1 + 0; f = seen[label]++ % k
      for (g = 0; g < k; g++)
        print > (out "." g (g == f ? ".test" : ".train")) }' "$1"
}

# The five tools, each one whole run (one or more processes).
run_cv() {  # data model
  local list
  list=$(echo $LAMBDAS | tr ' ' ',')
  "$CV_TRAIN" -cv $FOLDS -lambda "$list" "$1" "$2"
}
run_scratch() {  # prefix: 16 x 5 trainings, the models kept for scoring
  local l f
  for l in $LAMBDAS; do
    for ((f = 0; f < FOLDS; f++)); do
      "$BUILD/train" -q -lambda "$l" "$1.$f.train" "$1.$f.$l.model"
    done
  done
}
run_liblinear() {  # data n
  local l
  for l in $LAMBDAS; do
    echo "lambda $l"
    liblinear-train -q -s 3 -v $FOLDS -c "$(c_of "$l" "$2")" "$1"
  done
}
run_sklearn() {  # data n
  /usr/bin/python3 bench/cv_sklearn.py search "$1" "$2" "$CV_JOBS" $LAMBDAS
}

# scratch's accuracy per lambda, as predict counts it: "lambda mean spread"
# (the spread the folds' standard deviation).
score_scratch() {  # prefix
  local l f
  for l in $LAMBDAS; do
    for ((f = 0; f < FOLDS; f++)); do
      "$BUILD/predict" "$1.$f.test" "$1.$f.$l.model" /dev/null 2>&1 |
        sed -n 's/^Accuracy = .*(\([0-9]*\)\/\([0-9]*\)).*/\1 \2/p'
    done | awk -v l="$l" '{ a[NR] = $1 / $2; s += a[NR] } END {
      m = s / NR; for (i = 1; i <= NR; i++) v += (a[i] - m) ^ 2
      printf "%s %.6f %.6f\n", l, m, sqrt(v / NR) }'
  done
}
# The lambda of the best mean accuracy, the largest of equal ones.
best_of() { sort -k2,2gr -k1,1gr | head -n 1 | awk '{ print $1 }'; }

echo "set,tool,round,seconds,chosen_lambda" >"$RUNS"
echo "set,tool,lambda,mean_accuracy,spread" >"$ACC"
for entry in $SETS; do
  IFS=: read -r name data <<<"$entry"
  n=$(examples_of "$data")
  prefix=$D/$name.fold
  write_folds "$data" "$prefix"
  say "$name: $n examples, folds written"
  chosen=""
  for ((r = 1; r <= ROUNDS; r++)); do
    for tool in $CV_TOOLS; do
      pick=""
      case $tool in
        cv)
          [ "$HAVE_CV" = 1 ] || continue
          s=$(seconds_of run_cv "$data" "$D/$name.cv.model") || {
            say "train -cv failed on $name: $(head -n 3 "$D/timed.log")"
            continue
          }
          pick=$(sed -n 's/^best lambda = //p' "$D/timed.log")
          cp "$D/timed.log" "$D/$name.cv.log"
          chosen=$pick ;;
        scratch)
          s=$(seconds_of run_scratch "$prefix")
          score_scratch "$prefix" >"$D/$name.scratch.acc"
          pick=$(best_of <"$D/$name.scratch.acc")
          [ "$HAVE_CV" = 1 ] || chosen=$pick ;;
        liblinear)
          s=$(seconds_of run_liblinear "$data" "$n")
          awk '$1 == "lambda" { l = $2 }
               /^Cross Validation Accuracy/ { sub("%", "", $NF)
                 printf "%s %.6f\n", l, $NF / 100 }' "$D/timed.log" \
            >"$D/$name.liblinear.acc"
          pick=$(best_of <"$D/$name.liblinear.acc") ;;
        sklearn)
          [ "$HAVE_SKLEARN" = 1 ] || continue
          s=$(seconds_of run_sklearn "$data" "$n")
          grep '^lambda ' "$D/timed.log" | cut -d' ' -f2- >"$D/$name.sklearn.acc"
          pick=$(sed -n 's/^best lambda = //p' "$D/timed.log") ;;
        default)
          [ -n "$chosen" ] || continue
          s=$(seconds_of "$BUILD/train" -lambda "$chosen" "$data" \
            "$D/$name.default.model")
          pick=$chosen ;;
      esac
      echo "$name,$tool,$r,$s,$pick" >>"$RUNS"
      say "$name $tool round $r: $s s (lambda $pick)"
    done
  done
  for tool in scratch liblinear sklearn; do
    [ -f "$D/$name.$tool.acc" ] || continue
    awk -v s="$name" -v t="$tool" '{ printf "%s,%s,%s,%s,%s\n", s, t, $1, $2, $3 }' \
      "$D/$name.$tool.acc" >>"$ACC"
  done
  # The path's own table: lambda, mean accuracy and spread lead its rows.
  if [ -f "$D/$name.cv.log" ]; then
    awk -F'\t' -v s="$name" 'NF > 3 && $1 + 0 > 0 {
      printf "%s,cv,%s,%s,%s\n", s, $1, $2, $3 }' "$D/$name.cv.log" >>"$ACC"
  fi
  rm -f "$prefix".*
done
uptime | sed 's/.*load/load/' >"$D/load_after.txt"
fi
NAMES=$(awk -F, 'NR > 1 && !seen[$1]++ { print $1 }' "$RUNS")

# The table: min and median a tool and set, and the targets' ratios.
TABLE=$D/cv.md
{
  echo "Cross-validation over 16 lambdas, 5 folds, whole processes;"
  echo "min and median of $(awk -F, 'NR > 1 && $3 > r { r = $3 } END { print r + 0 }' "$RUNS")" \
    "alternating rounds; $(cat "$D/load_before.txt") before," \
    "$(cat "$D/load_after.txt") after."
  echo
  echo "| set | tool | min s | median s | lambda chosen |"
  echo "|---|---|---|---|---|"
  for name in $NAMES; do
    for tool in $CV_TOOLS; do
      line=$(awk -F, -v s="$name" -v t="$tool" '$1 == s && $2 == t { print $4 }' "$RUNS" | stats)
      [ -n "$line" ] || continue
      pick=$(awk -F, -v s="$name" -v t="$tool" '$1 == s && $2 == t { p = $5 } END { print p }' "$RUNS")
      read -r lo med <<<"$line"
      echo "| $name | $tool | $lo | $med | $pick |"
    done
  done
  echo
  echo "| set | cv / liblinear (target <= 0.05) | cv / GridSearchCV (<= 0.2) | cv / default train (<= 8, syn200k) |"
  echo "|---|---|---|---|"
  for name in $NAMES; do
    med() { awk -F, -v s="$name" -v t="$1" '$1 == s && $2 == t { print $4 }' "$RUNS" | stats | cut -d' ' -f2; }
    cv=$(med cv)
    [ -n "$cv" ] || { echo "| $name | - | - | - |"; continue; }
    ll=$(ratio "$cv" "$(med liblinear)")
    sk=$(ratio "$cv" "$(med sklearn)")
    de=$(ratio "$cv" "$(med default)")
    judged() { [ "$1" = - ] && echo - || echo "$1 ($(verdict "$1" "$2"))"; }
    echo "| $name | $(judged "$ll" 0.05) | $(judged "$sk" 0.2) | $(judged "$de" 8) |"
  done
} >"$TABLE"
cat "$TABLE"
/usr/bin/python3 bench/cv_sklearn.py plot "$ACC" "$D/cv.png" ||
  say "no plot: matplotlib is absent"
say "load after: $(uptime)"
say "wrote $RUNS, $ACC, $TABLE and $D/cv.png"
