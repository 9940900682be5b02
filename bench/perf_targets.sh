#!/usr/bin/env bash
# Whole processes in alternating rounds, with the load before each:
#   bench/perf_targets.sh BEFORE_BUILD AFTER_BUILD M1 M32 [LIBLINEAR_E]
# - the default train on M32 (make_data 3200000 47000 76 0.05 1) on every
#   thread, BEFORE's train against AFTER's;
# - M1 (make_data 1000000 47000 76 0.05 1) at lambda 1e-5 to -tol 1e-4 on
#   one thread against liblinear-train -s 3 -B -1 -c 0.1 -e LIBLINEAR_E
#   (the loosest -e whose objective reaches ours; 0.3 by default);
# - the micro-benchmarks of the measurement pass and the memory triad on
#   every thread (AFTER's micro_bench).
# ROUNDS (default 3). Writes bench/out/perf/runs.csv.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
before=$1
after=$2
m1=$3
m32=$4
e=${5:-0.3}
ROUNDS=${ROUNDS:-3}
out=$OUT/perf
mkdir -p "$out"
runs=$out/runs.csv
echo "round,what,tool,seconds,max_rss_kb,load" >"$runs"
load() { awk '{ print $1 }' /proc/loadavg; }
record() { echo "$1,$2,$3,${4// /,},$5" | tee -a "$runs"; }
for round in $(seq "$ROUNDS"); do
  for tool in before after; do
    build=$before
    [ "$tool" = after ] && build=$after
    l=$(load)
    record "$round" m32_default "$tool" "$(run_timed "$out/m32.$tool.log" \
      "$build/train" "$m32" "$out/m32.$tool.model")" "$l"
  done
  l=$(load)
  record "$round" m1_1e-5_tol_1e-4_one_thread brisvel "$(OMP_NUM_THREADS=1 \
    run_timed "$out/m1.log" "$after/train" -lambda 1e-5 -tol 1e-4 "$m1" \
    "$out/m1.model")" "$l"
  l=$(load)
  record "$round" m1_1e-5_tol_1e-4_one_thread liblinear "$(run_timed \
    "$out/m1.liblinear.log" liblinear-train -s 3 -B -1 -c 0.1 -e "$e" "$m1" \
    "$out/m1.liblinear.model")" "$l"
  l=$(load)
  "$after/micro_bench" --benchmark_filter='BM_Triad|BM_PrimalPass' \
    >"$out/micro.$round.txt" 2>/dev/null
  echo "micro-benchmarks, round $round, load $l:" \
    "$(awk '/^BM_/ { for (i = 1; i <= NF; ++i) if ($i ~ /^bytes_per_second=/) print $1, substr($i, 18) }' \
      "$out/micro.$round.txt" | tr '\n' ';')" | tee -a "$out/micro.txt"
done
grep -h "^objective\|^rounds\|^partitions" "$out/m32.before.log" "$out/m32.after.log" "$out/m1.log"
