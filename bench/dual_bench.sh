#!/usr/bin/env bash
# `make bench-dual`: the dual solver (train -solver dual, the default)
# against the field.
#
# 1. Time to accuracy, whole processes, on the generated 200,000-row set
#    (syn200k), a8a and w8a (four fifths of it) at lambda 1e-4 and 1e-5:
#    train -solver dual at its default -tol and at looser and tighter ones,
#    liblinear-train -s 3 -B -1 -c 1/(lambda n) at its default tolerance and
#    others, LinearSVC (hinge, no intercept), train -solver sgd at its
#    defaults, and, with COMPARE_TRAIN=<another build's train>, that train
#    at its own defaults; the optimum is the lower of liblinear-train -e
#    1e-6 and train -solver dual -tol 1e-7, scored by test_objective.
#    Whether every printed gap bounds the distance to it.
# 2. A round of the generated set four times over (800,000 rows) on 15
#    threads against one, K = 16 and 32, every example visited (-shrinking
#    0), from the trace's wall seconds.
# 3. train_mpi -solver dual -partitions 8 on 1, 2, 4 and 8 one-thread
#    processes on a generated set of several GB: a round's wall time and the
#    bytes rank 0 sends in it (-times), the model files compared, and a job
#    killed (-9, one rank) after a checkpoint and resumed on 4 processes.
# 4. A plot of the relative gap against wall seconds (the dual's trace, with
#    liblinear's and the dual's runs against the optimum).
#
# Rounds alternate (A B A B ...); min and median of ROUNDS (default 3).
# Writes only under $OUT/dual/ (OUT defaults to bench/out).
#   bench/dual_bench.sh [data-folder]
# Knobs: ROUNDS, DUAL_MPI_ROWS (default 3000000), COMPARE_TRAIN,
# SKIP_ACCURACY=1, SKIP_THREADS=1, SKIP_MPI=1.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
DATA=${1:-../shared/data}
ROUNDS=${ROUNDS:-3}
MPI_ROWS=${DUAL_MPI_ROWS:-3000000}
KILLED=-
D=$OUT/dual
mkdir -p "$D"
install_missing liblinear-train:liblinear-tools /usr/bin/time:time \
  gnuplot:gnuplot-nox mpirun:openmpi-bin
build_release
say "load before: $(uptime)"

make_split "$ROWS" "$OUT/train.txt" "$OUT/test.txt"
SETS="syn200k:$OUT/train.txt"
if [ -f "$DATA/a8a" ] && [ -f "$DATA/w8a" ]; then
  awk 'NR % 5 != 0' "$DATA/w8a" >"$D/w8a.train"
  SETS="$SETS a8a:$DATA/a8a w8a:$D/w8a.train"
fi
LAMBDAS="0.0001 0.00001"
HAVE_SKLEARN=0
/usr/bin/python3 -c "import sklearn" 2>/dev/null && HAVE_SKLEARN=1

# Whole-process wall seconds to the microsecond (GNU time gives hundredths,
# too coarse for runs of 0.05 s); the output in timed.log.
seconds_of() {
  local start end
  start=$(date +%s%N)
  "$@" >"$D/timed.log" 2>&1
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
objective_of() {  # lambda data model
  "$BUILD/test_objective" -lambda "$1" "$2" "$3" | awk '{ print $NF }'
}
printed() { awk -F' = ' -v k="$2" '$1 == k { print $2 }' "$1"; }
stats() { sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%s %s\n", v[1], m }'; }

# --- 1. time to accuracy -----------------------------------------------------
RUNS=$D/runs.csv
OPT=$D/optimum.csv
SUMMARY=$D/accuracy.csv
TABLE=$D/accuracy.md
TARGETS=$D/targets.csv
if [ "${SKIP_ACCURACY:-0}" != 1 ]; then
echo "set,lambda,tool,setting,round,seconds,objective,printed_gap" >"$RUNS"
echo "set,lambda,optimum,liblinear_1e-6,dual_1e-7,dual_1e-7_dual" >"$OPT"
for entry in $SETS; do
  IFS=: read -r name train <<<"$entry"
  n=$(wc -l <"$train")
  for L in $LAMBDAS; do
    C=$(awk -v l="$L" -v n="$n" 'BEGIN { printf "%.10g", 1 / (l * n) }')
    tag=$name.$L
    say "$tag: n = $n, C = $C"
    liblinear-train -q -s 3 -B -1 -e 0.000001 -c "$C" "$train" "$D/$tag.ll.model" >/dev/null
    liblinear_weights "$D/$tag.ll.model" >"$D/$tag.ll.weights"
    ll_opt=$(objective_of "$L" "$train" "$D/$tag.ll.weights")
    "$BUILD/train" -solver dual -lambda "$L" -tol 0.0000001 -epochs 1000000 \
      "$train" "$D/$tag.tight.model" >"$D/$tag.tight.out"
    tight=$(objective_of "$L" "$train" "$D/$tag.tight.model")
    tight_dual=$(printed "$D/$tag.tight.out" "dual objective")
    best=$(awk -v a="$ll_opt" -v b="$tight" 'BEGIN { print (a < b) ? a : b }')
    echo "$name,$L,$best,$ll_opt,$tight,$tight_dual" >>"$OPT"
    # The default run's trace, for the plot.
    "$BUILD/train" -q -solver dual -lambda "$L" -trace "$D/$tag.trace" \
      "$train" "$D/$tag.traced.model"
    for round in $(seq "$ROUNDS"); do
      for tol in 0.1 0.03 0.01 0.003 default 0.0003; do
        opts=(-solver dual -lambda "$L")
        [ "$tol" = default ] || opts+=(-tol "$tol")
        s=$(seconds_of "$BUILD/train" "${opts[@]}" "$train" "$D/$tag.dual.model")
        obj=$(objective_of "$L" "$train" "$D/$tag.dual.model")
        gap=$(printed "$D/timed.log" "duality gap")
        echo "$name,$L,dual,tol=$tol,$round,$s,$obj,$gap" >>"$RUNS"
      done
      for eps in default 1 0.3 0.03 0.01; do
        opts=(-q -s 3 -B -1 -c "$C")
        [ "$eps" = default ] || opts+=(-e "$eps")
        s=$(seconds_of liblinear-train "${opts[@]}" "$train" "$D/$tag.ll.m")
        liblinear_weights "$D/$tag.ll.m" >"$D/$tag.ll.w"
        echo "$name,$L,liblinear,e=$eps,$round,$s,$(objective_of "$L" "$train" "$D/$tag.ll.w")," >>"$RUNS"
      done
      if [ "$HAVE_SKLEARN" = 1 ]; then
        for tol in 0.0001 0.1; do
          s=$(seconds_of /usr/bin/python3 bench/linearsvc_fit.py "$train" "$L" "$tol" "$D/$tag.svc.w")
          echo "$name,$L,LinearSVC,tol=$tol,$round,$s,$(objective_of "$L" "$train" "$D/$tag.svc.w")," >>"$RUNS"
        done
      fi
      s=$(seconds_of "$BUILD/train" -solver sgd -lambda "$L" "$train" "$D/$tag.sgd.model")
      echo "$name,$L,train sgd,default,$round,$s,$(objective_of "$L" "$train" "$D/$tag.sgd.model")," >>"$RUNS"
      if [ -n "${COMPARE_TRAIN:-}" ]; then
        s=$(seconds_of "$COMPARE_TRAIN" -lambda "$L" "$train" "$D/$tag.other.model")
        echo "$name,$L,compared train,default,$round,$s,$(objective_of "$L" "$train" "$D/$tag.other.model")," >>"$RUNS"
      fi
    done
  done
done

# Per setting: min and median seconds, the objective's distance to the
# optimum, and whether the printed gap bounds it.
echo "set,lambda,tool,setting,min_s,median_s,above_optimum,printed_gap_bounds" >"$SUMMARY"
awk -F, 'NR == FNR { if (FNR > 1) opt[$1 "," $2] = $3; next }
  FNR == 1 { next }
  { key = $1 "," $2 "," $3 "," $4
    if (!(key in seen)) { seen[key] = 1; order[++k] = key }
    times[key] = times[key] " " $6
    above[key] = ($7 - opt[$1 "," $2]) / opt[$1 "," $2]
    gap[key] = $8 == "" ? "-" : (($7 - opt[$1 "," $2]) <= $8 + 1e-12 ? "yes" : "NO") }
  END { for (i = 1; i <= k; ++i) print order[i] "|" times[order[i]] "|" above[order[i]] "|" gap[order[i]] }' \
  "$OPT" "$RUNS" | while IFS='|' read -r key times above bound; do
  read -r lo med < <(tr ' ' '\n' <<<"$times" | grep . | stats)
  echo "$key,$lo,$med,$above,$bound" >>"$SUMMARY"
done

# Seconds to 1% and 0.1%: the fastest setting (by median) within each.
{
  echo "| set | lambda | tool | to 1%: median s (min) | setting | to 0.1%: median s (min) | setting | at default: median s, above optimum |"
  echo "|---|---|---|---:|---|---:|---|---|"
  awk -F, 'NR > 1 { key = $1 "," $2 "," $3
      if (!(key in seen)) { seen[key] = 1; order[++k] = key }
      for (g = 1; g <= 2; ++g) { goal = g == 1 ? 0.01 : 0.001
        if ($7 <= goal && (!((key, g) in best) || $6 < best[key, g])) {
          best[key, g] = $6; lo[key, g] = $5; at[key, g] = $4 } }
      if ($4 ~ /default/) { def[key] = sprintf("%s s, %.2e", $6, $7) } }
    END { for (i = 1; i <= k; ++i) { key = order[i]; split(key, p, ",")
        printf "| %s | %s | %s |", p[1], p[2], p[3]
        for (g = 1; g <= 2; ++g)
          if ((key, g) in best) printf " %s (%s) | %s |", best[key, g], lo[key, g], at[key, g]
          else printf " never | |"
        printf " %s |\n", (key in def) ? def[key] : "-" } }' "$SUMMARY"
} >"$TABLE"

# The targets: the dual at its default -tol against liblinear at its default
# tolerance, whole processes, every round within the ratio.
echo "set,lambda,dual_default_median_s,liblinear_default_median_s,ratio_of_medians,worst_round_ratio,target,verdict,dual_above_optimum" >"$TARGETS"
for entry in $SETS; do
  name=${entry%%:*}
  for L in $LAMBDAS; do
    limit=1; [ "$name" = syn200k ] && limit=0.25
    pick() { awk -F, -v s="$name" -v l="$L" -v t="$1" -v g="$2" \
      '$1 == s && $2 == l && $3 == t && $4 == g { print $5, $6 }' "$RUNS" | sort -n; }
    worst=$(join <(pick dual tol=default) <(pick liblinear e=default) |
      awk '{ q = $2 / $3; if (q > w) w = q } END { printf "%.3f", w }')
    dual=$(pick dual tol=default | awk '{ print $2 }' | median)
    ll=$(pick liblinear e=default | awk '{ print $2 }' | median)
    above=$(awk -F, -v s="$name" -v l="$L" '$1 == s && $2 == l && $3 == "dual" && $4 == "tol=default" { print $7 }' "$SUMMARY")
    echo "$name,$L,$dual,$ll,$(ratio "$dual" "$ll"),$worst,<=$limit,$(verdict "$worst" "$limit"),$above"
  done
done >>"$TARGETS"
fi

# --- 2. a round on 15 threads against one ----------------------------------
THREADS=$D/threads.csv
if [ "${SKIP_THREADS:-0}" != 1 ]; then
  make_split $((4 * ROWS)) "$D/x4.train" "$D/x4.test"
  echo "partitions,threads,round,round_seconds" >"$THREADS"
  for round in $(seq "$ROUNDS"); do
    for K in 16 32; do
      for t in 1 15; do
        OMP_NUM_THREADS=$t "$BUILD/train" -q -solver dual -partitions "$K" \
          -shrinking 0 -tol 0 -epochs 6 -trace "$D/x4.trace" "$D/x4.train" \
          "$D/x4.$K.$t.model"
        awk -F'\t' -v K="$K" -v t="$t" -v r="$round" '$1 == 1 { a = $NF } $1 == 6 { b = $NF }
          END { printf "%s,%s,%s,%.4f\n", K, t, r, (b - a) / 5 }' "$D/x4.trace" >>"$THREADS"
      done
      cmp -s "$D/x4.$K.1.model" "$D/x4.$K.15.model" || say "DIFFERENT: x4 K=$K"
    done
  done
fi

# --- 3. across processes -------------------------------------------------------
MPI=$D/mpi.csv
if [ "${SKIP_MPI:-0}" != 1 ] && [ -x "$BUILD/train_mpi" ]; then
  make_split "$MPI_ROWS" "$D/mpi.train" "$D/mpi.test"
  MPIRUN=(mpirun -q --oversubscribe --bind-to none --mca btl self,vader)
  [ "$(id -u)" -ne 0 ] || MPIRUN+=(--allow-run-as-root)
  DUAL_MPI=(-solver dual -partitions 8 -shrinking 0 -tol 0 -epochs 5 -lambda 0.0001)
  echo "processes,round,moving_s,rounds_s,rounds,round_s,bytes_a_round,same_model" >"$MPI"
  for round in $(seq "$ROUNDS"); do
    for p in 1 2 4 8; do
      OMP_NUM_THREADS=1 "${MPIRUN[@]}" -np "$p" "$BUILD/train_mpi" -q -times \
        "${DUAL_MPI[@]}" "$D/mpi.train" "$D/mpi.$p.model" 2>"$D/mpi.$p.log"
      same=yes; cmp -s "$D/mpi.1.model" "$D/mpi.$p.model" || same=no
      awk -v p="$p" -v r="$round" -v same="$same" '/^dual seconds:/ {
        printf "%s,%s,%s,%s,%s,%.4f,%s,%s\n", p, r, $4, $6, $10, $6 / $10, $14, same }' \
        "$D/mpi.$p.log" >>"$MPI"
    done
  done
  # A rank killed after the first checkpoint; 4 processes resume the job.
  rm -f "$D/mpi.checkpoint"
  OMP_NUM_THREADS=1 "${MPIRUN[@]}" -np 8 "$BUILD/train_mpi" -q "${DUAL_MPI[@]}" \
    -checkpoint "$D/mpi.checkpoint" -checkpoint_every 1 "$D/mpi.train" \
    "$D/mpi.killed.model" & job=$!
  while [ ! -e "$D/mpi.checkpoint" ] && kill -0 $job 2>/dev/null; do sleep 0.2; done
  descendants() { for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done; }
  for pid in $(descendants $job); do
    if grep -qxz OMPI_COMM_WORLD_RANK=3 /proc/"$pid"/environ 2>/dev/null; then
      kill -9 "$pid"
      break
    fi
  done
  wait $job || true
  KILLED=$([ -e "$D/mpi.killed.model" ] && echo "no (the job ended first)" || echo yes)
  OMP_NUM_THREADS=1 "${MPIRUN[@]}" -np 4 "$BUILD/train_mpi" -q "${DUAL_MPI[@]}" \
    -resume "$D/mpi.checkpoint" "$D/mpi.train" "$D/mpi.resumed.model"
  RESUMED=no; cmp -s "$D/mpi.1.model" "$D/mpi.resumed.model" && RESUMED=yes
  echo "$RESUMED" >"$D/mpi.resumed"
fi

# --- 4. the plot ---------------------------------------------------------------
if [ "${SKIP_ACCURACY:-0}" != 1 ]; then
for entry in $SETS; do
  name=${entry%%:*}
  for L in $LAMBDAS; do
    tag=$name.$L
    opt=$(awk -F, -v s="$name" -v l="$L" '$1 == s && $2 == l { print $3 }' "$OPT")
    awk -F'\t' -v o="$opt" 'NR > 2 { print $NF, $(NF - 1) / $3, ($3 - o) / o }' \
      "$D/$tag.trace" >"$D/$tag.trace.dat"
    for tool in dual liblinear; do
      awk -F, -v s="$name" -v l="$L" -v t="$tool" '$1 == s && $2 == l && $3 == t {
          g = $7 < 1e-7 ? 1e-7 : $7; print $6, g }' "$SUMMARY" | sort -g >"$D/$tag.$tool.dat"
    done
  done
done
{
  echo 'set terminal pngcairo size 1500,800 font "sans,9"'
  echo "set output \"$D/dual.png\""
  echo 'set multiplot layout 2,3 title "train -solver dual: the relative duality gap (P - D) / P and (P - optimum) / optimum against wall seconds"'
  echo 'set logscale xy; set grid; set format y "%g"; set key top right font ",7"'
  echo 'set xlabel "wall seconds (trace: of the training; runs: whole process, median)"'
  for L in $LAMBDAS; do
    for entry in $SETS; do
      tag=${entry%%:*}.$L
      echo "set title \"${entry%%:*}, lambda $L\""
      echo "plot \"$D/$tag.trace.dat\" using 1:2 with linespoints pt 7 ps 0.4 title \"dual: (P - D) / P a round\", \
        \"$D/$tag.trace.dat\" using 1:(\$3 > 1e-7 ? \$3 : 1e-7) with lines title \"dual: (P - opt) / opt a round\", \
        \"$D/$tag.dual.dat\" using 1:2 with points pt 5 title \"dual -tol runs\", \
        \"$D/$tag.liblinear.dat\" using 1:2 with points pt 9 title \"liblinear -e runs\""
    done
  done
  echo 'unset multiplot'
} | gnuplot
fi

{
  echo "Load after: $(uptime)"
  if [ "${SKIP_ACCURACY:-0}" != 1 ]; then
    echo
    column -s, -t "$OPT"
    echo
    cat "$TABLE"
    echo
    column -s, -t "$TARGETS"
  fi
  if [ -s "$THREADS" ]; then
    echo
    echo "a round of 800,000 rows (median s): $(for K in 16 32; do
      one=$(awk -F, -v K=$K '$1 == K && $2 == 1 { print $4 }' "$THREADS" | median)
      all=$(awk -F, -v K=$K '$1 == K && $2 == 15 { print $4 }' "$THREADS" | median)
      echo "K=$K: 1 thread $one, 15 threads $all, speed-up $(ratio "$one" "$all")"; done | tr '\n' ';')"
  fi
  if [ -s "$MPI" ]; then
    echo
    column -s, -t "$MPI"
    echo "killed (rank 3 of 8, after a checkpoint): $KILLED; resumed on 4 processes, the model of P = 1: $(cat "$D/mpi.resumed")"
  fi
  echo
  echo "Wrote $RUNS, $SUMMARY, $TABLE, $TARGETS, $THREADS, $MPI and $D/dual.png"
} | tee "$D/report.txt"
