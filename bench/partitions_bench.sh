#!/usr/bin/env bash
# The rounds and the whole process's time of the dual solver at each K, for
# the rule of the default K (default_partitions, options/train_params.cc):
#   bench/partitions_bench.sh BUILD OUT.csv SET:PATH ...
# Knobs: KS (default "1 2 4 8 16 32 64"), LAMBDAS ("1e-4 1e-5"), TOLS
# ("0.000999 1e-4"), EPOCHS (the cap of rounds, 1000), THREADS (4).
# Rounds do not depend on the threads or the load; the times do.
set -euo pipefail
build=$1
out=$2
shift 2
KS=${KS:-1 2 4 8 16 32 64}
LAMBDAS=${LAMBDAS:-1e-4 1e-5}
TOLS=${TOLS:-0.000999 1e-4}
EPOCHS=${EPOCHS:-1000}
export OMP_NUM_THREADS=${THREADS:-4}
model=$(mktemp)
trap 'rm -f "$model"' EXIT
[ -s "$out" ] || echo "set,lambda,tol,K,rounds,seconds,objective,relative_gap,threads" >"$out"
for entry in "$@"; do
  name=${entry%%:*}
  path=${entry#*:}
  for lambda in $LAMBDAS; do
    for tol in $TOLS; do
      for K in $KS; do
        start=$EPOCHREALTIME
        line=$("$build/train" -lambda "$lambda" -tol "$tol" -partitions "$K" \
          -epochs "$EPOCHS" "$path" "$model" 2>/dev/null |
          awk '/^objective =/ { o = $3 } /^relative duality gap =/ { g = $5 }
               /^rounds =/ { r = $3 } END { print r "," o "," g }')
        end=$EPOCHREALTIME
        IFS=, read -r rounds objective gap <<<"$line"
        seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        echo "$name,$lambda,$tol,$K,$rounds,$seconds,$objective,$gap,$OMP_NUM_THREADS" |
          tee -a "$out"
      done
    done
  done
done
