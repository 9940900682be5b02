#!/usr/bin/env bash
# `make bench`: times the evaluator, predict, the reader (train -iters 1) and
# the trainer against Debian's liblinear-tools on a generated set of 200,000
# rows and 47,000 features, on 1, 2, 4, 8 and all threads; measures peak
# memory of the streamed scoring tools on that set and on one 4 times
# larger; compares the parallel path on two cores with the sequential one;
# times the trainer's targets in alternating rounds (bench/targets.py); and
# runs the micro-benchmarks, whose figures are labelled as such.
# Installs what it lacks with apt-get. Writes only under bench/out/
# (table.txt, results.csv, threads.csv, runs.csv, bench.png, logs);
# `make bench-results` copies the summary and the plot to bench/results/.
#
# Knobs (environment): ROUNDS (alternating rounds, default 5), ROWS (default
# 200000), BENCH_BUILD (build folder, default build-bench), SKIP_MICRO=1,
# SKIP_BIG=1 (no 4x set).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

ROUNDS=${ROUNDS:-5}
ALL=$(nproc)
THREADS=$(printf '%s\n' 1 2 4 8 "$ALL" | awk -v all="$ALL" '$1 <= all' | sort -n -u | tr '\n' ' ')

install_missing cmake:cmake g++:g++ make:make awk:gawk /usr/bin/time:time \
  liblinear-train:liblinear-tools gnuplot:gnuplot-nox taskset:util-linux \
  /usr/include/benchmark/benchmark.h:libbenchmark-dev
build_release

TRAIN=$OUT/train.txt
TEST=$OUT/test.txt
make_split "$ROWS" "$TRAIN" "$TEST"
read -r n pairs bytes < <(awk '{ p += NF - 1; b += length($0) + 1 }
  END { printf "%d %d %d\n", NR, p, b }' "$TRAIN")
C=$(awk -v l="$LAMBDA" -v n="$n" 'BEGIN { printf "%.10g", 1 / (l * n) }')
say "$n rows, $pairs pairs, $bytes bytes; lambda $LAMBDA, C = $C; threads: $THREADS"

# --- liblinear's model and its objective in our terms ---------------------
LL_MODEL=$OUT/liblinear.model
OUR_LL_MODEL=$OUT/liblinear.weights
say "liblinear-train -s 3 -B -1 -c $C"
liblinear-train -s 3 -B -1 -c "$C" "$TRAIN" "$LL_MODEL" >"$OUT/liblinear-train.log"

liblinear_weights "$LL_MODEL" >"$OUR_LL_MODEL"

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
TEST_ACC_OURS=$("$BUILD/predict" "$TEST" "$OUT/ours.model" "$OUT/test.ours.predictions" |
  awk '{ print $3 }')
TEST_ACC_LL=$(liblinear-predict "$TEST" "$LL_MODEL" "$OUT/test.liblinear.predictions" |
  awk '{ print $3 }')

# --- alternating rounds over the thread counts ----------------------------
RUNS=$OUT/runs.csv
echo "round,task,tool,threads,seconds,max_rss_kb" >"$RUNS"
record() { echo "$1,$2,$3,$4,${5// /,}" >>"$RUNS"; }
for round in $(seq "$ROUNDS"); do
  say "round $round of $ROUNDS"
  record "$round" evaluate liblinear 1 "$(run_timed "$OUT/eval.liblinear.log" \
    liblinear-predict "$TRAIN" "$LL_MODEL" "$OUT/liblinear.predictions")"
  record "$round" train liblinear 1 "$(run_timed "$OUT/train.liblinear.log" \
    liblinear-train -s 3 -B -1 -c "$C" "$TRAIN" "$OUT/liblinear.round.model")"
  for t in $THREADS; do
    export OMP_NUM_THREADS=$t
    record "$round" evaluate brisvel "$t" "$(run_timed "$OUT/eval.ours.log" \
      "$BUILD/test_objective" -lambda "$LAMBDA" "$TRAIN" "$OUR_LL_MODEL")"
    record "$round" predict brisvel "$t" "$(run_timed "$OUT/predict.ours.log" \
      "$BUILD/predict" "$TRAIN" "$OUR_LL_MODEL" "$OUT/ours.predictions")"
    record "$round" train brisvel "$t" "$(run_timed "$OUT/train.ours.log" \
      "$BUILD/train" -lambda "$LAMBDA" -iters "$ITERS" "$TRAIN" "$OUT/ours.model")"
    record "$round" read brisvel "$t" "$(run_timed "$OUT/read.ours.log" \
      "$BUILD/train" -q -lambda "$LAMBDA" -iters 1 "$TRAIN" "$OUT/one.model")"
  done
  # The parallel path on two cores against the sequential one.
  for t in 1 2; do
    export OMP_NUM_THREADS=$t
    record "$round" evaluate two-cores "$t" "$(run_timed "$OUT/eval.two.log" \
      taskset -c 0,1 "$BUILD/test_objective" -lambda "$LAMBDA" "$TRAIN" "$OUR_LL_MODEL")"
    record "$round" train two-cores "$t" "$(run_timed "$OUT/train.two.log" \
      taskset -c 0,1 "$BUILD/train" -lambda "$LAMBDA" -iters "$ITERS" "$TRAIN" "$OUT/ours.model")"
  done
  unset OMP_NUM_THREADS
done

med() { awk -F, -v t="$1" -v o="$2" -v n="$3" -v c="$4" \
  '$2 == t && $3 == o && $4 == n { print $c }' "$RUNS" | median; }
EVAL_LL=$(med evaluate liblinear 1 5); TRAIN_LL=$(med train liblinear 1 5)
EVAL_LL_KB=$(med evaluate liblinear 1 6)
THREADS_CSV=$OUT/threads.csv
echo "threads,evaluate_s,predict_s,train_s,read_s,liblinear_predict_s,liblinear_train_s" >"$THREADS_CSV"

# read_s: train -iters 1, the whole process (read, one iteration, the
# measurement and the model file).
for t in $THREADS; do
  echo "$t,$(med evaluate brisvel "$t" 5),$(med predict brisvel "$t" 5),$(med train brisvel "$t" 5),$(med read brisvel "$t" 5),$EVAL_LL,$TRAIN_LL" >>"$THREADS_CSV"
done
col() { awk -F, -v t="$1" -v c="$2" '$1 == t { print $c }' "$THREADS_CSV"; }
EVAL_ALL=$(col "$ALL" 2); TRAIN_ALL=$(col "$ALL" 4)
EVAL_ALL_KB=$(med evaluate brisvel "$ALL" 6)
PREDICT_ALL_KB=$(med predict brisvel "$ALL" 6)
TWO_EVAL_1=$(med evaluate two-cores 1 5); TWO_EVAL_2=$(med evaluate two-cores 2 5)
TWO_TRAIN_1=$(med train two-cores 1 5); TWO_TRAIN_2=$(med train two-cores 2 5)
MODEL_KB=$(du -k "$OUR_LL_MODEL" | awk '{ print $1 }')

# --- peak memory on a set 4 times larger ----------------------------------
BIG_EVAL_KB=-; BIG_PREDICT_KB=-
if [ "${SKIP_BIG:-0}" != 1 ]; then
  BIG=$OUT/big.txt
  make_split $((4 * ROWS)) "$BIG" "$OUT/big.test.txt"
  BIG_EVAL_KB=$(run_timed "$OUT/eval.big.log" "$BUILD/test_objective" \
    -lambda "$LAMBDA" "$BIG" "$OUR_LL_MODEL" | awk '{ print $2 }')
  BIG_PREDICT_KB=$(run_timed "$OUT/predict.big.log" "$BUILD/predict" "$BIG" \
    "$OUR_LL_MODEL" "$OUT/big.predictions" | awk '{ print $2 }')
  rm -f "$OUT/big.predictions"
fi

# --- the trainer's targets in alternating rounds, and the plot of traces --
say "targets (bench/targets.py)"
/usr/bin/python3 bench/targets.py --build "$BUILD" --train "$TRAIN" \
  --rounds "$ROUNDS" --out "$OUT/targets" >"$OUT/targets.txt"
target_of() { awk -F, -v t="$1" '$1 == t { print $2 }' "$OUT/targets/targets.csv"; }
TRACE_RATIO=$(target_of "traced / train_400k")
PAIR_NS_WHOLE=$(target_of "ns a drawn pair (1M - 1)")
PLOT_S=-
if /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then
  for i in $(seq 10); do echo "$LAMBDA $((10000 * i)) 1 0 0 0 0 0"; done >"$OUT/ten.params"
  rm -rf "$OUT/ten.traces"
  "$BUILD/train" -q -experiments "$OUT/ten.params" -trace "$OUT/ten.traces" "$TEST"
  PLOT_S=$(for i in 1 2 3; do run_timed "$OUT/plot.log" tools/plot_traces \
    -o "$OUT/ten.traces.png" "$OUT/ten.traces" | awk '{ print $1 }'; done | median)
fi

# --- micro-benchmarks -----------------------------------------------------
MICRO=$OUT/micro_bench.txt
if [ "${SKIP_MICRO:-0}" != 1 ] && [ -x "$BUILD/micro_bench" ]; then
  say "micro-benchmarks"
  "$BUILD/micro_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true >"$MICRO" 2>/dev/null
fi
counter_of() { awk -v b="$1" -v c="$2" '$1 == b "_median" {
  for (i = 1; i <= NF; ++i) if (index($i, c "=") == 1) print substr($i, length(c) + 2) }' \
  "$MICRO" 2>/dev/null; }
PAIR_NS=$(counter_of BM_SgdIteration/1 time_per_pair)
READ_1=$(col 1 5); READ_ALL_WHOLE=$(col "$ALL" 5)
# The dual solver's measurement pass (K = 64) against the memory triad,
# both on every thread, in GB/s of pairs and of the triad's arrays.
gbs() { sed -E 's|([0-9.]+)G/s|\1|'; }
PASS_GBS=$(counter_of BM_PrimalPass/64/real_time bytes_per_second | gbs)
TRIAD_GBS=$(counter_of BM_Triad/real_time bytes_per_second | gbs)
PLAIN_MS=$(counter_of BM_TrainingProgress/iterations:10 off_ms)
PROGRESS_MS=$(counter_of BM_TrainingProgress/iterations:10 on_ms)

# --- table, CSV and plot --------------------------------------------------
LIMIT_KB=$((32 * 1024 + MODEL_KB))
EVAL_RATIO=$(ratio "$EVAL_ALL" "$EVAL_LL")
TRAIN_RATIO=$(ratio "$TRAIN_ALL" "$TRAIN_LL")
READ_SPEEDUP=$(ratio "$READ_1" "$READ_ALL_WHOLE")
SUMMARY=$OUT/results.csv
{
  echo "metric,brisvel,liblinear,ratio,target,verdict"
  echo "evaluate_seconds_all_threads,$EVAL_ALL,$EVAL_LL,$EVAL_RATIO,<=0.05,$(verdict "$EVAL_RATIO" 0.05)"
  echo "train_to_1pct_seconds_all_threads,$TRAIN_ALL,$TRAIN_LL,$TRAIN_RATIO,<=0.12,$(verdict "$TRAIN_RATIO" 0.12)"
  echo "evaluate_max_rss_mib,$(mib "$EVAL_ALL_KB"),$(mib "$EVAL_LL_KB"),,<=$(mib "$LIMIT_KB"),$(verdict "$EVAL_ALL_KB" "$LIMIT_KB")"
  echo "predict_max_rss_mib,$(mib "$PREDICT_ALL_KB"),,,<=$(mib "$LIMIT_KB"),$(verdict "$PREDICT_ALL_KB" "$LIMIT_KB")"
  echo "evaluate_max_rss_mib_4x_set,$(mib "$BIG_EVAL_KB"),,,<=$(mib "$LIMIT_KB"),$(verdict "$BIG_EVAL_KB" "$LIMIT_KB")"
  echo "predict_max_rss_mib_4x_set,$(mib "$BIG_PREDICT_KB"),,,<=$(mib "$LIMIT_KB"),$(verdict "$BIG_PREDICT_KB" "$LIMIT_KB")"
  echo "read_speedup_all_threads_whole_process,$READ_SPEEDUP,,,>=8,$(at_least "$READ_SPEEDUP" 8)"
  echo "two_cores_evaluate_2_over_1_thread,$(ratio "$TWO_EVAL_2" "$TWO_EVAL_1"),,,<=1,$(verdict "$(ratio "$TWO_EVAL_2" "$TWO_EVAL_1")" 1)"
  echo "two_cores_train_2_over_1_thread,$(ratio "$TWO_TRAIN_2" "$TWO_TRAIN_1"),,,<=1,$(verdict "$(ratio "$TWO_TRAIN_2" "$TWO_TRAIN_1")" 1)"
  echo "trace_cost_400000_iterations,$TRACE_RATIO,,,<=1.25,$(verdict "$TRACE_RATIO" 1.25)"
  echo "plot_ten_traces_seconds,$PLOT_S,,,<2,$(verdict "$PLOT_S" 1.999)"
  echo "objective,$OUR_OBJ,$LL_OBJ,$(ratio "$OUR_OBJ" "$LL_OBJ"),<=1.01,$(verdict "$(ratio "$OUR_OBJ" "$LL_OBJ")" 1.01)"
  echo "test_accuracy_pct,${TEST_ACC_OURS%\%},${TEST_ACC_LL%\%},,,"
  echo "iteration_time_per_pair_whole_runs_ns,$PAIR_NS_WHOLE,,,<=3,$(verdict "$PAIR_NS_WHOLE" 3)"
  echo "iteration_time_per_pair_micro,${PAIR_NS:-},,,,"
  echo "primal_pass_of_triad_bandwidth_micro,${PASS_GBS:-},${TRIAD_GBS:-},$(ratio "${PASS_GBS:-0}" "${TRIAD_GBS:-0}"),>=0.45,$(at_least "$(ratio "${PASS_GBS:-0}" "${TRIAD_GBS:-0}")" 0.45)"
  echo "progress_overhead_ratio,${PROGRESS_MS:-},${PLAIN_MS:-},$(ratio "${PROGRESS_MS:-0}" "${PLAIN_MS:-0}"),,"
} >"$SUMMARY"

gnuplot <<EOF
set terminal pngcairo size 900,380 font "sans,10"
set output "$OUT/bench.png"
set multiplot layout 1,2 title "brisvel vs liblinear-tools: $n rows x $FEATURES features, lambda $LAMBDA, median of $ROUNDS rounds"
set datafile separator ","
set logscale xy
set xlabel "threads (OMP_NUM_THREADS)"
set ylabel "wall time, whole process (s)"
set grid
set key below
set xtics ($(echo "$THREADS" | sed 's/ *$//; s/ /, /g'))
set title "time against threads"
plot "$THREADS_CSV" every ::1 using 1:2 with linespoints lw 2 title "test\\_objective", \\
     "" every ::1 using 1:3 with linespoints lw 2 title "predict", \\
     "" every ::1 using 1:4 with linespoints lw 2 title "train (to 1%)", \\
     "" every ::1 using 1:6 with lines dt 2 lw 2 title "liblinear-predict", \\
     "" every ::1 using 1:7 with lines dt 2 lw 2 title "liblinear-train"
unset logscale
set title "peak memory of the scoring tools (MiB)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set xtics auto
set xlabel ""
set ylabel "MiB"
set yrange [0:*]
set datafile separator whitespace
\$mem << EOD
"test_objective" $(mib "$EVAL_ALL_KB") $(mib "$BIG_EVAL_KB")
"predict" $(mib "$PREDICT_ALL_KB") $(mib "$BIG_PREDICT_KB")
"liblinear-predict" $(mib "$EVAL_LL_KB") 0
EOD
plot \$mem using 2:xtic(1) title "$n rows" lc rgb "#2b6cb0", \\
     "" using 3 title "$((4 * n)) rows" lc rgb "#c05621"
unset multiplot
EOF

{
  echo
  echo "Data: $n rows, $FEATURES features, $pairs pairs, $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') MB of text; lambda $LAMBDA, C = $C"
  echo "Median of $ROUNDS alternating rounds, whole processes, wall seconds; train runs -iters $ITERS (within 1% of liblinear's objective)"
  echo
  printf '%-10s %12s %12s %12s %14s\n' threads test_objective predict train "train -iters 1"
  tail -n +2 "$THREADS_CSV" | while IFS=, read -r t e p tr r ll_p ll_t; do
    printf '%-10s %12s %12s %12s %14s\n' "$t" "$e" "$p" "$tr" "$r"
  done
  printf '%-10s %12s %12s %12s\n' liblinear "$EVAL_LL" "" "$TRAIN_LL"
  echo
  column -s, -t "$SUMMARY"
  echo
  cat "$OUT/targets.txt"
  echo
  echo "Wrote $SUMMARY, $THREADS_CSV, $RUNS, $OUT/bench.png; make bench-results copies them to bench/results/"
} | tee "$OUT/table.txt"
