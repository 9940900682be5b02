#!/usr/bin/env bash
# `make bench`: times the evaluator and the trainer against Debian's
# liblinear-tools on a generated set of about 200,000 rows and 47,000
# features, then runs the micro-benchmarks. Installs what it lacks with
# apt-get. Writes bench/out/ (results.csv, runs.csv, bench.png, logs) and
# copies the summary and the plot to bench/results/.
#
# Knobs (environment): ROUNDS (alternating rounds, default 5), ROWS (default
# 200000), BENCH_BUILD (build folder, default build-bench), SKIP_MICRO=1.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-5}
ROWS=${ROWS:-200000}
TEST_ROWS=$((ROWS / 10))
FEATURES=47000
PAIRS_PER_ROW=76
FLIP=0.05
LAMBDA=0.0001
BUILD=${BENCH_BUILD:-build-bench}
OUT=bench/out
RESULTS=bench/results
mkdir -p "$OUT" "$RESULTS"

say() { printf '== %s\n' "$*" >&2; }

# --- what the bench needs, installed only when missing ---------------------
install_missing() {
  local need=()
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  command -v make >/dev/null || need+=(make)
  command -v awk >/dev/null || need+=(gawk)
  [ -x /usr/bin/time ] || need+=(time)
  command -v liblinear-train >/dev/null || need+=(liblinear-tools)
  command -v gnuplot >/dev/null || need+=(gnuplot-nox)
  [ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  [ ${#need[@]} -eq 0 ] && return
  say "installing ${need[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
}
install_missing

# --- Release build (the project's flags; nothing machine-specific) --------
say "building Release in $BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRISVEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

# --- data: regenerated only when the generator or its arguments change ----
TRAIN=$OUT/train.txt
TEST=$OUT/test.txt
stamp="split $ROWS+$TEST_ROWS $FEATURES $PAIRS_PER_ROW $FLIP $(cksum <"$BUILD/make_data")"
if [ ! -s "$TRAIN" ] || [ ! -s "$TEST" ] ||
   [ "$(cat "$OUT/data.stamp" 2>/dev/null)" != "$stamp" ]; then
  # One set, split: the test rows share the training rows' separator.
  say "generating $ROWS + $TEST_ROWS rows x $FEATURES features"
  "$BUILD/make_data" $((ROWS + TEST_ROWS)) "$FEATURES" "$PAIRS_PER_ROW" \
    "$FLIP" 1 "$OUT/all.txt"
  head -n "$ROWS" "$OUT/all.txt" >"$TRAIN"
  tail -n +"$((ROWS + 1))" "$OUT/all.txt" >"$TEST"
  rm "$OUT/all.txt"
  echo "$stamp" >"$OUT/data.stamp"
fi
read -r n pairs bytes < <(awk '{ p += NF - 1; b += length($0) + 1 }
  END { printf "%d %d %d\n", NR, p, b }' "$TRAIN")
C=$(awk -v l="$LAMBDA" -v n="$n" 'BEGIN { printf "%.10g", 1 / (l * n) }')
say "$n rows, $pairs pairs, $bytes bytes; lambda $LAMBDA, C = $C"

# --- timing helpers -------------------------------------------------------
# run_timed LOG CMD...: runs CMD under /usr/bin/time -v with its output in
# LOG, and prints "seconds max_rss_kb".
run_timed() {
  local log=$1
  shift
  /usr/bin/time -v -o "$log.time" "$@" >"$log" 2>&1
  awk -F': ' '
    /Elapsed \(wall clock\)/ {
      k = split($2, t, ":"); s = 0
      for (i = 1; i <= k; ++i) s = s * 60 + t[i]
    }
    /Maximum resident set size/ { m = $2 }
    END { printf "%.2f %d\n", s, m }' "$log.time"
}

median() { sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- liblinear's model and its objective in our terms ---------------------
LL_MODEL=$OUT/liblinear.model
OUR_LL_MODEL=$OUT/liblinear.weights
say "liblinear-train -s 3 -B -1 -c $C"
liblinear-train -s 3 -B -1 -c "$C" "$TRAIN" "$LL_MODEL" >"$OUT/liblinear-train.log"

# liblinear numbers features from 1 and so does the data file, whose index j
# is our coordinate j: weight line k (1-based) after "w" is coordinate k. Its
# decision value is for the first label of its "label" line; when that is -1
# the weights are negated so that positive still means 1. The weights are
# copied as text (awk's numbers would print with 6 digits), negated by sign.
awk 'function negated(v) { return v ~ /^-/ ? substr(v, 2) : "-" v }
     done_header { printf "%d:%s ", ++k, flip ? negated($1) : $1; next }
     $1 == "label" { flip = ($2 == -1) }
     $1 == "w" { done_header = 1 }
     END { printf "\n" }' "$LL_MODEL" >"$OUR_LL_MODEL"

liblinear-predict "$TRAIN" "$LL_MODEL" "$OUT/liblinear.predictions" \
  >"$OUT/liblinear-predict.log"
"$BUILD/predict" "$TRAIN" "$OUR_LL_MODEL" "$OUT/ours.predictions" \
  >"$OUT/predict.log"
differing=$(paste -d' ' "$OUT/liblinear.predictions" "$OUT/ours.predictions" |
  awk '$1 != $2 { ++d } END { print d + 0 }')
say "conversion check: $(cat "$OUT/liblinear-predict.log"); ours: $(cat "$OUT/predict.log");" \
  "$differing of $n predictions differ"
if [ "$differing" -ne 0 ]; then
  echo "the converted liblinear model predicts differently; stopping" >&2
  exit 1
fi

objective_of() { "$BUILD/test_objective" -lambda "$LAMBDA" "$TRAIN" "$1" |
  awk '{ print $NF }'; }
LL_OBJ=$(objective_of "$OUR_LL_MODEL")
GOAL=$(awk -v o="$LL_OBJ" 'BEGIN { printf "%.6g", o * 1.01 }')
say "objective of liblinear's model: $LL_OBJ; goal within 1%: <= $GOAL"

# --- fewest iterations (doubling) that reach the goal ---------------------
ITERS=25000
while :; do
  obj=$("$BUILD/train" -lambda "$LAMBDA" -iters "$ITERS" "$TRAIN" \
    "$OUT/ours.model" | awk '/^objective =/ { print $3 }')
  say "train -iters $ITERS: objective $obj"
  if awk -v o="$obj" -v g="$GOAL" 'BEGIN { exit !(o <= g) }'; then break; fi
  if [ "$ITERS" -ge 102400000 ]; then
    echo "train does not reach the goal; stopping" >&2
    exit 1
  fi
  ITERS=$((ITERS * 2))
done
OUR_OBJ=$obj
# The objective of the written model, from its 6-digit text, as a check.
OUR_FILE_OBJ=$(objective_of "$OUT/ours.model")
TEST_ACC_OURS=$("$BUILD/predict" "$TEST" "$OUT/ours.model" "$OUT/test.ours.predictions" |
  awk '{ print $3 }')
TEST_ACC_LL=$(liblinear-predict "$TEST" "$LL_MODEL" "$OUT/test.liblinear.predictions" |
  awk '{ print $3 }')

# --- alternating rounds ---------------------------------------------------
RUNS=$OUT/runs.csv
echo "round,task,tool,seconds,max_rss_kb" >"$RUNS"
for round in $(seq "$ROUNDS"); do
  say "round $round of $ROUNDS"
  r=$(run_timed "$OUT/eval.ours.log" "$BUILD/test_objective" -lambda "$LAMBDA" \
    "$TRAIN" "$OUR_LL_MODEL")
  echo "$round,evaluate,brisvel,${r// /,}" >>"$RUNS"
  r=$(run_timed "$OUT/eval.liblinear.log" liblinear-predict "$TRAIN" "$LL_MODEL" \
    "$OUT/liblinear.predictions")
  echo "$round,evaluate,liblinear,${r// /,}" >>"$RUNS"
  r=$(run_timed "$OUT/train.ours.log" "$BUILD/train" -lambda "$LAMBDA" \
    -iters "$ITERS" "$TRAIN" "$OUT/ours.model")
  echo "$round,train,brisvel,${r// /,}" >>"$RUNS"
  r=$(run_timed "$OUT/train.liblinear.log" liblinear-train -s 3 -B -1 -c "$C" \
    "$TRAIN" "$OUT/liblinear.round.model")
  echo "$round,train,liblinear,${r// /,}" >>"$RUNS"
done

med() { awk -F, -v t="$1" -v o="$2" -v c="$3" '$2 == t && $3 == o { print $c }' \
  "$RUNS" | median; }
EVAL_OURS=$(med evaluate brisvel 4); EVAL_LL=$(med evaluate liblinear 4)
TRAIN_OURS=$(med train brisvel 4); TRAIN_LL=$(med train liblinear 4)
EVAL_OURS_MB=$(med evaluate brisvel 5); EVAL_LL_MB=$(med evaluate liblinear 5)
TRAIN_OURS_MB=$(med train brisvel 5); TRAIN_LL_MB=$(med train liblinear 5)
# The reader holds 4 MiB of the file at a time, never its whole text, so
# the bound is 1.5 x 16 bytes per stored pair.
MEM_BOUND_KB=$(awk -v p="$pairs" 'BEGIN { printf "%d", 1.5 * 16 * p / 1024 }')

# --- micro-benchmarks -----------------------------------------------------
MICRO=$OUT/micro_bench.txt
if [ "${SKIP_MICRO:-0}" != 1 ] && [ -x "$BUILD/micro_bench" ]; then
  say "micro-benchmarks"
  "$BUILD/micro_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true >"$MICRO" 2>/dev/null
fi
rate_of() { awk -v b="$1" '$1 == b "_median" {
  for (i = 1; i <= NF; ++i) if ($i ~ /^bytes_per_second=/) {
    v = substr($i, 18); u = substr(v, length(v) - 2); v = v + 0
    if (u ~ /^G/) v *= 1024; else if (u ~ /^k/) v /= 1024
    printf "%.0f", v } }' "$MICRO" 2>/dev/null; }
READ_MBS=$(rate_of BM_ReadData); SCAN_MBS=$(rate_of BM_MemchrScan)
BLOCKS_MBS=$(rate_of BM_ReadBlocksAndFindLines)
counter_of() { awk -v b="$1" -v c="$2" '$1 == b "_median" {
  for (i = 1; i <= NF; ++i) if (index($i, c "=") == 1) print substr($i, length(c) + 2) }' \
  "$MICRO" 2>/dev/null; }
PLAIN_MS=$(counter_of BM_TrainingProgress/iterations:10 off_ms)
PROGRESS_MS=$(counter_of BM_TrainingProgress/iterations:10 on_ms)
PAIR_NS=$(awk '$1 == "BM_SgdIteration/1_median" {
  for (i = 1; i <= NF; ++i) if ($i ~ /^time_per_pair=/) print substr($i, 15) }' \
  "$MICRO" 2>/dev/null)

# --- table, CSV and plot --------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v != "" && v <= t) ? "met" : "not met" }'; }

EVAL_RATIO=$(ratio "$EVAL_OURS" "$EVAL_LL")
TRAIN_RATIO=$(ratio "$TRAIN_OURS" "$TRAIN_LL")
MEM_RATIO=$(ratio "$EVAL_OURS_MB" "$MEM_BOUND_KB")
SCAN_RATIO=$(ratio "${SCAN_MBS:-0}" "${READ_MBS:-0}")

SUMMARY=$OUT/results.csv
{
  echo "metric,brisvel,liblinear,ratio,target,verdict"
  echo "evaluate_seconds,$EVAL_OURS,$EVAL_LL,$EVAL_RATIO,<=0.2,$(verdict "$EVAL_RATIO" 0.2)"
  echo "train_to_1pct_seconds,$TRAIN_OURS,$TRAIN_LL,$TRAIN_RATIO,<1,$(verdict "$TRAIN_RATIO" 0.9999)"
  echo "evaluate_max_rss_mib,$(mb "$EVAL_OURS_MB"),$(mb "$EVAL_LL_MB"),$MEM_RATIO,<=1 (of $(mb "$MEM_BOUND_KB") MiB),$(verdict "$MEM_RATIO" 1)"
  echo "train_max_rss_mib,$(mb "$TRAIN_OURS_MB"),$(mb "$TRAIN_LL_MB"),$(ratio "$TRAIN_OURS_MB" "$TRAIN_LL_MB"),,"
  echo "objective,$OUR_OBJ,$LL_OBJ,$(ratio "$OUR_OBJ" "$LL_OBJ"),<=1.01,$(verdict "$(ratio "$OUR_OBJ" "$LL_OBJ")" 1.01)"
  echo "test_accuracy_pct,${TEST_ACC_OURS%\%},${TEST_ACC_LL%\%},,,"
  echo "read_data_mib_per_s,${READ_MBS:-},,,,"
  echo "memchr_scan_mib_per_s,${SCAN_MBS:-},,$SCAN_RATIO,<=3 (scan/read),$(verdict "$SCAN_RATIO" 3)"
  echo "iteration_time_per_pair,${PAIR_NS:-},,,,"
  echo "progress_overhead_ratio,${PROGRESS_MS:-},${PLAIN_MS:-},$(ratio "${PROGRESS_MS:-0}" "${PLAIN_MS:-0}"),,"
} >"$SUMMARY"

PLOT_DATA=$OUT/plot.dat
gb() { awk -v k="$1" 'BEGIN { printf "%.3f", k / 1048576 }'; }
{
  echo "\"evaluate\" $EVAL_OURS $EVAL_LL $(gb "$EVAL_OURS_MB") $(gb "$EVAL_LL_MB")"
  echo "\"train to 1%\" $TRAIN_OURS $TRAIN_LL $(gb "$TRAIN_OURS_MB") $(gb "$TRAIN_LL_MB")"
} >"$PLOT_DATA"
gnuplot <<EOF
set terminal pngcairo size 800,380 font "sans,10"
set output "$OUT/bench.png"
set multiplot layout 1,2 title "brisvel vs liblinear-tools: $n rows x $FEATURES features, lambda $LAMBDA, median of $ROUNDS rounds"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set yrange [0:*]
set key below horizontal
set title "wall time, whole process (s)"
plot "$PLOT_DATA" using 2:xtic(1) title "brisvel" lc rgb "#2b6cb0", \\
     "" using 3 title "liblinear-tools" lc rgb "#c05621"
set title "peak memory (GiB)"
plot "$PLOT_DATA" using 4:xtic(1) title "brisvel" lc rgb "#2b6cb0", \\
     "" using 5 title "liblinear-tools" lc rgb "#c05621"
unset multiplot
EOF
cp "$OUT/bench.png" "$SUMMARY" "$RESULTS/"

# --- the printed table ----------------------------------------------------
{
  echo
  echo "Data: $n rows, $FEATURES features, $pairs pairs ($(awk -v p="$pairs" -v n="$n" 'BEGIN { printf "%.1f", p / n }') per row), $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') MB of text"
  echo "lambda $LAMBDA, C = $C; median of $ROUNDS alternating rounds, whole processes"
  echo
  printf '%-34s %12s %12s %8s %10s %8s\n' "" brisvel liblinear ratio target verdict
  printf '%-34s %12s %12s %8s %10s %8s\n' "evaluate (s)" "$EVAL_OURS" "$EVAL_LL" \
    "$EVAL_RATIO" "<= 0.2" "$(verdict "$EVAL_RATIO" 0.2)"
  printf '%-34s %12s %12s %8s %10s %8s\n' "train to within 1% (s, -iters $ITERS)" \
    "$TRAIN_OURS" "$TRAIN_LL" "$TRAIN_RATIO" "< 1" "$(verdict "$TRAIN_RATIO" 0.9999)"
  printf '%-34s %12s %12s %8s\n' "evaluate peak RSS (MiB)" "$(mb "$EVAL_OURS_MB")" \
    "$(mb "$EVAL_LL_MB")" "$(ratio "$EVAL_OURS_MB" "$EVAL_LL_MB")"
  printf '%-34s %12s %12s %8s\n' "train peak RSS (MiB)" "$(mb "$TRAIN_OURS_MB")" \
    "$(mb "$TRAIN_LL_MB")" "$(ratio "$TRAIN_OURS_MB" "$TRAIN_LL_MB")"
  printf '%-34s %12s %12s %8s %10s %8s\n' "training objective" "$OUR_OBJ" "$LL_OBJ" \
    "$(ratio "$OUR_OBJ" "$LL_OBJ")" "<= 1.01" "$(verdict "$(ratio "$OUR_OBJ" "$LL_OBJ")" 1.01)"
  printf '%-34s %12s %12s\n' "test accuracy ($TEST_ROWS rows)" "$TEST_ACC_OURS" "$TEST_ACC_LL"
  echo
  printf '%-34s %12s MiB vs bound %s MiB (1.5 x 16 B x pairs): %s of the bound, %s\n' \
    "evaluator peak RSS" "$(mb "$EVAL_OURS_MB")" "$(mb "$MEM_BOUND_KB")" "$MEM_RATIO" \
    "$(verdict "$MEM_RATIO" 1)"
  if [ -n "${READ_MBS:-}" ]; then
    printf '%-34s %12s MiB/s; block reads + line search %s MiB/s; memchr scan %s MiB/s\n' \
      "ReadData throughput (micro)" "$READ_MBS" "$BLOCKS_MBS" "$SCAN_MBS"
    printf '%-34s %12s (target <= 3): %s\n' "memchr scan / ReadData" "$SCAN_RATIO" \
      "$(verdict "$SCAN_RATIO" 3)"
    printf '%-34s %12s (k = 1)\n' "iteration time per pair" "$PAIR_NS"
    printf '%-34s %12s ms with the progress line, %s ms without: %s\n' \
      "training 100000 iterations (micro)" "$PROGRESS_MS" "$PLAIN_MS" \
      "$(ratio "${PROGRESS_MS:-0}" "${PLAIN_MS:-0}")"
  fi
  echo
  echo "Objective of train's model file (6-digit text): $OUR_FILE_OBJ"
  echo "Wrote $SUMMARY, $RUNS, $OUT/bench.png; copied to $RESULTS/"
} | tee "$OUT/table.txt"
