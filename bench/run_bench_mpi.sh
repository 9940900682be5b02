#!/usr/bin/env bash
# `make bench-mpi-sgd`: train_mpi and test_objective_mpi against train and
# test_objective on a generated set of 1,000,000 rows and 47,000 features
# (about 1.1 GB of text, and a test set of a tenth of it), with P = 1, 2, 4
# and 8 processes of one thread each (OMP_NUM_THREADS=1, as P single-core
# hosts would run): the wall time split into reading, iterations (of them the
# exchanges of drawn examples) and measurement; the peak memory of every
# process; the exchanges' cost per iteration as the mini-batch k grows; and
# whether every model file and printed result is train's. Installs what it
# lacks with apt-get. Writes only under bench/out/mpi/ (table.txt,
# results.csv, phases.csv, exchanges.csv, runs.csv, mpi.png, logs);
# `make bench-mpi-sgd-results` copies the summary and the plot to bench/results/.
#
# Knobs (environment): ROUNDS (alternating rounds, default 3), MPI_ROWS
# (default 1000000), MPI_ITERS (iterations at k = 1, default 5000000),
# SWEEP_DRAWS (draws of each run of the k sweep, default 2000000),
# BENCH_BUILD (build folder, default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

ROUNDS=${ROUNDS:-3}
MPI_ROWS=${MPI_ROWS:-1000000}
MPI_ITERS=${MPI_ITERS:-5000000}
SWEEP_DRAWS=${SWEEP_DRAWS:-2000000}
PROCESSES="1 2 4 8"
SWEEP_K="1 4 16 64 256"
MPI_OUT=$OUT/mpi
mkdir -p "$MPI_OUT"
export OMP_NUM_THREADS=1

install_missing cmake:cmake g++:g++ make:make awk:gawk /usr/bin/time:time \
  mpirun:openmpi-bin mpicxx:libopenmpi-dev gnuplot:gnuplot-nox
build_release
if [ ! -x "$BUILD/train_mpi" ]; then
  echo "train_mpi was not built: CMake found no MPI" >&2
  exit 1
fi

TRAIN=$MPI_OUT/train.txt
TEST=$MPI_OUT/test.txt
make_split "$MPI_ROWS" "$TRAIN" "$TEST"
BYTES=$(stat -c %s "$TRAIN")
say "$MPI_ROWS rows, $BYTES bytes; processes: $PROCESSES"

# One machine: shared memory between the processes, which need not be bound
# to cores (other work shares this machine).
MPIRUN=(mpirun -q --oversubscribe --bind-to none --mca btl self,vader)
[ "$(id -u)" -ne 0 ] || MPIRUN+=(--allow-run-as-root)
PEAKS=$MPI_OUT/peaks
mkdir -p "$PEAKS"

# mpi_timed LOG P PROGRAM ARGS...: runs the program on P processes, each
# under GNU time; prints "wall_seconds largest_peak_kb" (the wall time of
# the whole job).
mpi_timed() {
  local log=$1 processes=$2
  shift 2
  rm -f "$PEAKS"/rank.*
  local wall
  wall=$(run_timed "$log" "${MPIRUN[@]}" -np "$processes" sh -c \
    'exec /usr/bin/time -f %M -o "$0/rank.$OMPI_COMM_WORLD_RANK" "$@"' \
    "$PEAKS" "$@" | awk '{ print $1 }')
  echo "$wall $(sort -n "$PEAKS"/rank.* | tail -n 1)"
}

# The "phase seconds:" line of a log as four numbers, or four dashes.
phases_of() {
  awk '/^phase seconds:/ { print $4, $6, $8, $10; found = 1 }
       END { if (!found) print "- - - -" }' "$1"
}

without_times() { grep -v 'time = ' "$1" | grep -v '^phase seconds:'; }

RUNS=$MPI_OUT/runs.csv
echo "round,tool,processes,k,iterations,reading_s,iterations_s,exchanges_s,measurement_s,wall_s,peak_kb" >"$RUNS"
record() { echo "$1,$2,$3,$4,$5,${6// /,},${7// /,}" >>"$RUNS"; }
DIFFERENT=0
check_same() {
  if ! cmp -s "$1" "$2" || ! diff -q <(without_times "$3") <(without_times "$4") >/dev/null; then
    say "DIFFERENT: $1 / $3"
    DIFFERENT=$((DIFFERENT + 1))
  fi
}

for round in $(seq "$ROUNDS"); do
  say "round $round of $ROUNDS"
  read -r wall peak < <(run_timed "$MPI_OUT/train.log" "$BUILD/train" \
    -iters "$MPI_ITERS" -test "$TEST" "$TRAIN" "$MPI_OUT/train.model")
  record "$round" train 0 1 "$MPI_ITERS" "- - - -" "$wall $peak"
  read -r wall peak < <(run_timed "$MPI_OUT/objective.log" \
    "$BUILD/test_objective" "$TRAIN" "$MPI_OUT/train.model")
  record "$round" test_objective 0 0 0 "- - - -" "$wall $peak"
  for p in $PROCESSES; do
    log=$MPI_OUT/train_mpi.$p.log
    timed=$(mpi_timed "$log" "$p" "$BUILD/train_mpi" -times -iters "$MPI_ITERS" \
      -test "$TEST" "$TRAIN" "$MPI_OUT/train_mpi.$p.model")
    record "$round" train_mpi "$p" 1 "$MPI_ITERS" "$(phases_of "$log")" "$timed"
    check_same "$MPI_OUT/train.model" "$MPI_OUT/train_mpi.$p.model" \
      "$MPI_OUT/train.log" "$log"
    log=$MPI_OUT/objective_mpi.$p.log
    timed=$(mpi_timed "$log" "$p" "$BUILD/test_objective_mpi" -times "$TRAIN" \
      "$MPI_OUT/train.model")
    record "$round" test_objective_mpi "$p" 0 0 "$(phases_of "$log")" "$timed"
    cmp -s <(without_times "$MPI_OUT/objective.log") <(without_times "$log") ||
      { say "DIFFERENT: $log"; DIFFERENT=$((DIFFERENT + 1)); }
  done
  # The exchanges' cost per iteration against k, the draws kept the same.
  for k in $SWEEP_K; do
    iters=$((SWEEP_DRAWS / k))
    for p in $PROCESSES; do
      log=$MPI_OUT/sweep.$p.$k.log
      timed=$(mpi_timed "$log" "$p" "$BUILD/train_mpi" -times -k "$k" \
        -iters "$iters" "$TRAIN" "$MPI_OUT/sweep.model")
      record "$round" sweep "$p" "$k" "$iters" "$(phases_of "$log")" "$timed"
    done
  done
done
rm -f "$MPI_OUT/sweep.model" "$PEAKS"/rank.*

# The dual solver: a round's wall time and the bytes rank 0 sends in it, on
# 1 to 8 processes of its 8 partitions (every example visited a round), and
# whether the model is one process's.
DUAL=$MPI_OUT/dual.csv
DUAL_OPTIONS=(-partitions 8 -shrinking 0 -tol 0 -epochs 5)
echo "round,processes,moving_s,rounds_s,rounds,round_s,bytes_a_round,same_model" >"$DUAL"
for round in $(seq "$ROUNDS"); do
  for p in $PROCESSES; do
    log=$MPI_OUT/dual.$p.log
    "${MPIRUN[@]}" -np "$p" "$BUILD/train_mpi" -q -times "${DUAL_OPTIONS[@]}" \
      "$TRAIN" "$MPI_OUT/dual.$p.model" 2>"$log"
    same=yes
    cmp -s "$MPI_OUT/dual.1.model" "$MPI_OUT/dual.$p.model" ||
      { same=no; DIFFERENT=$((DIFFERENT + 1)); }
    awk -v p="$p" -v r="$round" -v same="$same" '/^dual seconds:/ {
      printf "%s,%s,%s,%s,%s,%.4f,%s,%s\n", r, p, $4, $6, $10, $6 / $10, $14, same }' \
      "$log" >>"$DUAL"
  done
done

# med TOOL P K COLUMN: the median of a column over the rounds.
med() { awk -F, -v t="$1" -v p="$2" -v k="$3" -v c="$4" \
  '$2 == t && $3 == p && $4 == k { print $c }' "$RUNS" | median; }
TRAIN_WALL=$(med train 0 1 10); TRAIN_KB=$(med train 0 1 11)
OBJ_WALL=$(med test_objective 0 0 10); OBJ_KB=$(med test_objective 0 0 11)
# The replicated weight vector: one double a feature and one for index 0.
WEIGHTS_KB=$(( (FEATURES + 1) * 8 / 1024 ))

PHASES=$MPI_OUT/phases.csv
echo "processes,reading_s,iterations_s,exchanges_s,measurement_s,wall_s,peak_mib,peak_limit_mib,objective_reading_s,objective_sum_s,objective_wall_s,objective_peak_mib" >"$PHASES"
for p in $PROCESSES; do
  limit_kb=$(awk -v s="$TRAIN_KB" -v p="$p" -v w="$WEIGHTS_KB" 'BEGIN { printf "%d", 1.2 * s / p + w }')
  echo "$p,$(med train_mpi "$p" 1 6),$(med train_mpi "$p" 1 7),$(med train_mpi "$p" 1 8),$(med train_mpi "$p" 1 9),$(med train_mpi "$p" 1 10),$(mib "$(med train_mpi "$p" 1 11)"),$(mib "$limit_kb"),$(med test_objective_mpi "$p" 0 6),$(med test_objective_mpi "$p" 0 9),$(med test_objective_mpi "$p" 0 10),$(mib "$(med test_objective_mpi "$p" 0 11)")" >>"$PHASES"
done
phase() { awk -F, -v p="$1" -v c="$2" '$1 == p { print $c }' "$PHASES"; }

EXCHANGES=$MPI_OUT/exchanges.csv
echo "k,processes,iteration_us,exchange_us_per_iteration,overhead_over_one_process" >"$EXCHANGES"
for p in $PROCESSES; do
  for k in $SWEEP_K; do
    iters=$((SWEEP_DRAWS / k))
    one=$(med sweep 1 "$k" 7)
    awk -v i="$(med sweep "$p" "$k" 7)" -v e="$(med sweep "$p" "$k" 8)" -v n="$iters" \
      -v one="$one" -v k="$k" -v p="$p" 'BEGIN {
        printf "%d,%d,%.3f,%.3f,%.3f\n", k, p, i / n * 1e6, e / n * 1e6, (i - one) / one }' >>"$EXCHANGES"
  done
done

# --- the targets ------------------------------------------------------------
READ_MEASURE_1=$(awk -v r="$(phase 1 2)" -v m="$(phase 1 5)" 'BEGIN { print r + m }')
READ_MEASURE_8=$(awk -v r="$(phase 8 2)" -v m="$(phase 8 5)" 'BEGIN { print r + m }')
READ_RATIO=$(ratio "$READ_MEASURE_8" "$READ_MEASURE_1")
OBJ_RATIO=$(ratio "$(awk -v r="$(phase 8 9)" -v m="$(phase 8 10)" 'BEGIN { print r + m }')" \
  "$(awk -v r="$(phase 1 9)" -v m="$(phase 1 10)" 'BEGIN { print r + m }')")
OVERHEAD=$(awk -v a="$(phase 8 3)" -v b="$(phase 1 3)" 'BEGIN { printf "%.3f", (a - b) / b }')
SUMMARY=$MPI_OUT/results.csv
{
  echo "metric,value,target,verdict"
  echo "runs_differing_from_one_process,$DIFFERENT,0,$(verdict "$DIFFERENT" 0)"
  for p in $PROCESSES; do
    echo "peak_mib_per_process_p$p,$(phase "$p" 7),<=$(phase "$p" 8),$(verdict "$(phase "$p" 7)" "$(phase "$p" 8)")"
  done
  echo "reading_and_measurement_p8_over_p1,$READ_RATIO,<=0.25,$(verdict "$READ_RATIO" 0.25)"
  echo "objective_reading_and_sum_p8_over_p1,$OBJ_RATIO,<=0.25,$(verdict "$OBJ_RATIO" 0.25)"
  echo "iteration_overhead_p8_over_p1_k1,$OVERHEAD,<=2,$(verdict "$OVERHEAD" 2)"
  dual_round() { awk -F, -v p="$1" '$2 == p { print $6 }' "$DUAL" | median; }
  DUAL_RATIO=$(ratio "$(dual_round 8)" "$(dual_round 1)")
  echo "dual_round_p8_over_p1,$DUAL_RATIO,<=0.25,$(verdict "$DUAL_RATIO" 0.25)"
} >"$SUMMARY"

# --- the plot -----------------------------------------------------------------
gnuplot <<EOF
set terminal pngcairo size 1200,460 font "sans,10"
set output "$MPI_OUT/mpi.png"
set multiplot layout 1,3 title "train_mpi on $MPI_ROWS rows ($(awk -v b="$BYTES" 'BEGIN { printf "%.2f", b / 1e9 }') GB of text), one thread a process, median of $ROUNDS rounds" noenhanced
set datafile separator ","
set grid
set key below
set title "wall time of the phases (s), -iters $MPI_ITERS, k = 1"
set style data histograms
set style histogram rowstacked
set style fill solid 0.85 border -1
set boxwidth 0.7
set xlabel "processes"
set yrange [0:*]
plot "$PHASES" every ::1 using 2:xtic(1) title "reading", \
     "" every ::1 using (\$3 - \$4) title "iterations: computing", \
     "" every ::1 using 4 title "iterations: exchanges", \
     "" every ::1 using 5 title "measurement"
set style data linespoints
set title "peak memory per process (MiB)"
set logscale xy
set yrange [100:2000]
set xtics (1, 2, 4, 8)
plot "$PHASES" every ::1 using 1:7 lw 2 title "largest process", \
     "" every ::1 using 1:8 with lines dt 2 lw 2 title "1.2 x train / P + weights"
set title "exchanges per iteration against k (us), $SWEEP_DRAWS draws"
set xlabel "mini-batch k"
set yrange [*:*]
set xtics (1, 4, 16, 64, 256)
plot "$EXCHANGES" every ::1 using (\$2 == 1 ? \$1 : 1/0):3 lw 2 title "iteration, 1 process", \
     "" every ::1 using (\$2 == 2 ? \$1 : 1/0):4 lw 2 title "exchange, 2 processes", \
     "" every ::1 using (\$2 == 4 ? \$1 : 1/0):4 lw 2 title "exchange, 4 processes", \
     "" every ::1 using (\$2 == 8 ? \$1 : 1/0):4 lw 2 title "exchange, 8 processes"
unset multiplot
EOF

{
  echo
  echo "Data: $MPI_ROWS rows, $FEATURES features, $BYTES bytes of text (test set: a tenth); OMP_NUM_THREADS=1"
  echo "Median of $ROUNDS alternating rounds, wall seconds; train: $TRAIN_WALL s, peak $(mib "$TRAIN_KB") MiB; test_objective: $OBJ_WALL s, peak $(mib "$OBJ_KB") MiB"
  echo
  column -s, -t "$PHASES"
  echo
  column -s, -t "$EXCHANGES"
  echo
  column -s, -t "$DUAL"
  echo
  column -s, -t "$SUMMARY"
  echo
  echo "Wrote $SUMMARY, $PHASES, $EXCHANGES, $RUNS, $MPI_OUT/mpi.png; make bench-mpi-sgd-results copies them to bench/results/"
} | tee "$MPI_OUT/table.txt"
