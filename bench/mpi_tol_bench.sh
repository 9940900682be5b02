#!/usr/bin/env bash
# `make bench-mpi`: train_mpi to -tol against the number of processes. For
# each set, lambda and solver: the rounds (and Newton's iterations, where it
# runs) and the wall time of the whole job to the tolerance, on P processes
# of T threads each (P x T), against `train` on every thread (its default
# solver) and the best one-thread run (the dual solver at K = 1, one
# thread); the bytes rank 0 sends a round (the -times line); the peak
# resident memory of every rank (GNU time around each one); whether the
# model is P = 1's, byte for byte. Rounds alternate: each round runs every
# case once, so the load falls alike on all. Writes only under
# bench/out/mpi_tol/ (runs.csv, mpi_tol.md, mpi_tol.png, logs);
# `make bench-mpi-results` copies the table, the runs and the plot to
# bench/results/mpi_tol.*.
#
# Knobs (environment):
#   ROUNDS     alternating rounds (3)
#   SETS       among a8a w8a syn200k big ("a8a w8a syn200k big"); a8a and w8a
#              come from DATA (../shared/data), big is BIG_ROWS rows of the
#              generated set (3,000,000: 3.3 GB, 47,000 features), made once
#              and kept under bench/out/mpi_tol/
#   LAMBDAS    ("1e-4 1e-5")
#   SOLVERS    ("auto dual"): -solver WORD; "default" gives no -solver
#   CONFIGS    P x T ("1x1 2x1 4x1 8x1 14x1 4x3 2x7")
#   DUAL_PARTITIONS  K of -solver dual: "P" (one a process, the default)
#              or a number
#   TOL        -tol (empty: the tool's default)
#   ALL_THREADS  threads of `train` on every thread (nproc)
#   TOL_OUT    where the runs go (bench/out/mpi_tol; the 3 GB set stays there)
#   BENCH_BUILD  build folder (build-bench); SKIP_BUILD=1 uses it as it is
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

ROUNDS=${ROUNDS:-3}
SETS=${SETS:-a8a w8a syn200k big}
LAMBDAS=${LAMBDAS:-1e-4 1e-5}
SOLVERS=${SOLVERS:-auto dual}
CONFIGS=${CONFIGS:-1x1 2x1 4x1 8x1 14x1 4x3 2x7}
DUAL_PARTITIONS=${DUAL_PARTITIONS:-P}
TOL=${TOL:-}
ALL_THREADS=${ALL_THREADS:-$(nproc)}
BIG_ROWS=${BIG_ROWS:-3000000}
DATA=${DATA:-../shared/data}
T_OUT=${TOL_OUT:-$OUT/mpi_tol}
BIG=$OUT/mpi_tol/big.train
mkdir -p "$T_OUT" "$OUT/mpi_tol"

install_missing cmake:cmake g++:g++ make:make awk:gawk /usr/bin/time:time \
  mpirun:openmpi-bin mpicxx:libopenmpi-dev
[ "${SKIP_BUILD:-0}" = 1 ] || build_release
if [ ! -x "$BUILD/train_mpi" ]; then
  echo "train_mpi was not built: CMake found no MPI" >&2
  exit 1
fi

# The sets: NAME:PATH, those that are absent skipped in one line.
declare -A SET_PATH
for set in $SETS; do
  case $set in
    a8a | w8a)
      if [ -s "$DATA/$set" ]; then SET_PATH[$set]=$DATA/$set
      else say "skipping $set: $DATA/$set is absent"; fi ;;
    syn200k)
      ROWS=200000 make_split 200000 "$OUT/train.txt" "$OUT/test.txt"
      SET_PATH[$set]=$OUT/train.txt ;;
    big)
      make_split "$BIG_ROWS" "$BIG" "$BIG.test"
      SET_PATH[$set]=$BIG ;;
    *) echo "unknown set $set (a8a w8a syn200k big)" >&2; exit 1 ;;
  esac
done

# One machine: shared memory between the processes, which are not bound to
# cores (other work shares this machine).
MPIRUN=(mpirun -q --oversubscribe --bind-to none --mca btl self,vader)
[ "$(id -u)" -ne 0 ] || MPIRUN+=(--allow-run-as-root)
PEAKS=$T_OUT/peaks
mkdir -p "$PEAKS"
MODEL=$T_OUT/model
TOL_ARGS=()
[ -z "$TOL" ] || TOL_ARGS=(-tol "$TOL")

# The figures of a log: rounds, Newton's iterations, objective, relative
# gap, partitions, bytes a round and the seconds of the rounds ("-" where
# absent).
figures_of() {
  awk '/^rounds =/ { r = $3 } /^newton iterations =/ { n = $4 }
       /^objective =/ { o = $3 } /^relative duality gap =/ { g = $5 }
       /^partitions =/ { k = $3 } /^dual seconds:/ { s = $6 }
       /bytes a round/ { for (i = 1; i < NF; i++)
                           if ($i == "round" && $(i - 1) == "a") b = $(i + 1) }
       END { printf "%s,%s,%s,%s,%s,%s,%s\n", r == "" ? "-" : r, n == "" ? "-" : n,
             o == "" ? "-" : o, g == "" ? "-" : g, k == "" ? "-" : k,
             b == "" ? "-" : b, s == "" ? "-" : s }' "$1"
}

RUNS=$T_OUT/runs.csv
echo "round,set,lambda,solver,processes,threads,rounds,newton_iterations,objective,relative_gap,partitions,bytes_a_round,rounds_s,wall_s,peak_max_kb,peak_sum_kb,same_as_p1" >"$RUNS"

# train_case ROUND SET LAMBDA NAME THREADS ARGS...: one run of train.
train_case() {
  local round=$1 set=$2 lambda=$3 name=$4 threads=$5
  shift 5
  local log=$T_OUT/$set.$lambda.$name.log wall peak
  read -r wall peak < <(OMP_NUM_THREADS=$threads run_timed "$log" \
    "$BUILD/train" -lambda "$lambda" "${TOL_ARGS[@]}" "$@" \
    "${SET_PATH[$set]}" "$MODEL")
  echo "$round,$set,$lambda,$name,1,$threads,$(figures_of "$log"),$wall,$peak,$peak,-" >>"$RUNS"
}

# mpi_case ROUND SET LAMBDA SOLVER P T: one job of train_mpi, each rank
# under GNU time.
mpi_case() {
  local round=$1 set=$2 lambda=$3 solver=$4 p=$5 t=$6
  local args=(-times -lambda "$lambda" "${TOL_ARGS[@]}")
  [ "$solver" = default ] || args+=(-solver "$solver")
  if [ "$solver" = dual ]; then
    args+=(-partitions "$([ "$DUAL_PARTITIONS" = P ] && echo "$p" || echo "$DUAL_PARTITIONS")")
  fi
  local log=$T_OUT/$set.$lambda.$solver.${p}x$t.log
  local model=$T_OUT/$set.$lambda.$solver.${p}x$t.model wall
  rm -f "$PEAKS"/rank.*
  wall=$(OMP_NUM_THREADS=$t run_timed "$log" "${MPIRUN[@]}" -np "$p" \
    -x OMP_NUM_THREADS sh -c \
    'exec /usr/bin/time -f %M -o "$0/rank.$OMPI_COMM_WORLD_RANK" "$@"' \
    "$PEAKS" "$BUILD/train_mpi" "${args[@]}" "${SET_PATH[$set]}" "$model" |
    awk '{ print $1 }')
  local peaks
  peaks=$(cat "$PEAKS"/rank.* | awk '{ s += $1; if ($1 > m) m = $1 }
    END { printf "%d,%d", m, s }')
  # The same bytes as one process of the same solver, where K does not
  # follow P (the dual at K = P changes its problem with P).
  local same=-
  local first=$T_OUT/$set.$lambda.$solver.1x1.model
  if [ "$solver" != dual ] || [ "$DUAL_PARTITIONS" != P ]; then
    if [ -f "$first" ]; then cmp -s "$first" "$model" && same=yes || same=no; fi
  fi
  echo "$round,$set,$lambda,$solver,$p,$t,$(figures_of "$log"),$wall,$peaks,$same" >>"$RUNS"
}

say "load before: $(uptime)"
echo "load before: $(uptime)" >"$T_OUT/load.txt"
for round in $(seq "$ROUNDS"); do
  for set in $SETS; do
    [ -n "${SET_PATH[$set]:-}" ] || continue
    for lambda in $LAMBDAS; do
      say "round $round of $ROUNDS: $set at lambda $lambda ($(cut -d, -f1 /proc/loadavg 2>/dev/null || true))"
      train_case "$round" "$set" "$lambda" train-all "$ALL_THREADS"
      train_case "$round" "$set" "$lambda" train-k1 1 -solver dual -partitions 1
      for solver in $SOLVERS; do
        # P = 1 first: the others compare their models with its.
        for config in $CONFIGS; do
          mpi_case "$round" "$set" "$lambda" "$solver" "${config%x*}" "${config#*x}"
        done
      done
    done
  done
  echo "after round $round: $(uptime)" >>"$T_OUT/load.txt"
done
rm -f "$PEAKS"/rank.* "$MODEL"
say "load after: $(uptime)"

/usr/bin/python3 bench/mpi_tol_report.py "$RUNS" "$T_OUT/mpi_tol.md" \
  "$T_OUT/mpi_tol.png" "$T_OUT/load.txt"
cat "$T_OUT/mpi_tol.md"
