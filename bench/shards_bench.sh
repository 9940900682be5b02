#!/usr/bin/env bash
# What checking shards against their manifest costs train_mpi: a set of
# about 200 MB (w8a 60 times over, or the file given) cut by convert -shards
# 4, read by train_mpi -iters 1 -times with its manifest beside the shards
# and, through links to the same shards, without one (a shard then only
# holds a line and ends in a line end), in alternating rounds: the reading
# phase and the whole process, min and median, for 4 processes of one
# thread and 1 process of 4 threads. Writes only under bench/out/shards/.
#   bench/shards_bench.sh [data-file]
# BENCH_BUILD=build reuses a build that has train_mpi; ROUNDS (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
ROUNDS=${ROUNDS:-7}
S=$OUT/shards
mkdir -p "$S/with" "$S/without"
[ -x "$BUILD/train_mpi" ] || build_release
MPIRUN=(mpirun -q --oversubscribe --bind-to none --mca btl self,vader
  --mca btl_vader_single_copy_mechanism none)
[ "$(id -u)" -ne 0 ] || MPIRUN+=(--allow-run-as-root)
if [ $# -ge 1 ]; then
  cp "$1" "$S/with/set"
else
  for _ in $(seq 60); do cat ../shared/data/w8a; done >"$S/with/set"
fi
start=$(date +%s.%N)
"$BUILD/convert" -shards 4 "$S/with/set" >/dev/null
say "convert -shards 4 of $(stat -c %s "$S/with/set") bytes: $(echo "$(date +%s.%N) - $start" | bc) s"
for i in 0 1 2 3; do ln -sf "../with/set.$i" "$S/without/set.$i"; done
: >"$S/runs.tsv"
for round in $(seq "$ROUNDS"); do
  for layout in "4 1" "1 4"; do
    set -- $layout
    for where in with without; do
      start=$(date +%s.%N)
      reading=$(OMP_NUM_THREADS=$2 "${MPIRUN[@]}" -np "$1" "$BUILD/train_mpi" \
        -q -times -iters 1 -shards 4 "$S/$where/set.%d" "$S/model" 2>&1 |
        awk '/^phase seconds/ {print $4}')
      whole=$(echo "$(date +%s.%N) - $start" | bc)
      printf '%s\t%s\t%s\t%s\t%s\n' "$1x$2" "$where" "$round" "$reading" \
        "$whole" >>"$S/runs.tsv"
    done
  done
done
say "load: $(uptime | sed 's/.*load average/load average/')"
python3 - "$S/runs.tsv" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    layout, where, _, reading, whole = line.split()
    runs.setdefault((layout, where), []).append((float(reading), float(whole)))
print("processes x threads | manifest | reading min / median s | whole min / median s")
for (layout, where), values in sorted(runs.items()):
    r = [v[0] for v in values]
    w = [v[1] for v in values]
    print("%s | %s | %.3f / %.3f | %.3f / %.3f" % (
        layout, where, min(r), statistics.median(r), min(w), statistics.median(w)))
EOF
