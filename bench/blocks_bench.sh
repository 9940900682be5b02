#!/usr/bin/env bash
# Training by blocks (train -memory M) against training in memory (train
# -solver dual), whole processes on OMP_NUM_THREADS (default 4) threads:
# the generated 200,000-row set (syn200k) and the set four times over
# (syn200k x4, SETS_TIMES to change it). For each set: the in-memory run's
# wall seconds, peak (VmHWM, GNU time's maximum resident set) and relative
# gap G; then -memory M at a quarter of that peak, under ulimit -v of M +
# 256 MiB (the address space holds the threads' stacks, the libraries and
# glibc's reserved heaps beside the data; MALLOC_ARENA_MAX=2 keeps it from
# reserving 64 MiB for each thread), with -tol G: the time to the same gap, its
# peak, and the targets (at most 2.5 times the in-memory time, a peak of at
# most M + 64 MiB); and the same from the set's binary cache (convert
# -cache, made before the rounds), a row "(cache)" of its own. Rounds
# alternate (A B C A B C ...); min and median of ROUNDS (default 3).
# Writes only under $OUT/blocks/ (OUT defaults to bench/out).
#   bench/blocks_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
ROUNDS=${ROUNDS:-3}
TIMES=${SETS_TIMES:-4}
export OMP_NUM_THREADS=${OMP_NUM_THREADS:-4}
D=$OUT/blocks
mkdir -p "$D"
install_missing /usr/bin/time:time
build_release
say "load before: $(uptime)"

make_split "$ROWS" "$OUT/train.txt" "$OUT/test.txt"
if [ ! -s "$D/times.txt" ] || [ "$D/times.txt" -ot "$OUT/train.txt" ] ||
   [ "$(cat "$D/times.stamp" 2>/dev/null)" != "$TIMES" ]; then
  for _ in $(seq "$TIMES"); do cat "$OUT/train.txt"; done >"$D/times.txt"
  echo "$TIMES" >"$D/times.stamp"
fi
SETS="syn200k:$OUT/train.txt syn200kx$TIMES:$D/times.txt"

printed() { awk -F' = ' -v k="$2" '$1 == k { print $2 }' "$1"; }
stats() { sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%s %s\n", v[1], m }'; }

RUNS=$D/runs.csv
echo "set,mode,round,seconds,peak_kib,relative_gap,rounds,load" >"$RUNS"
TABLE=$D/blocks.md
{
  echo "| set | in memory: s (min, median) | peak MiB | gap | -memory M | by blocks: s (min, median) | peak MiB | gap | time ratio (median) | time target | peak target |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
} >"$TABLE"
for entry in $SETS; do
  IFS=: read -r name train <<<"$entry"
  # The in-memory run once first, for its peak and gap (and -memory's M).
  read -r _ peak < <(run_timed "$D/probe.log" "$BUILD/train" -solver dual \
    "$train" "$D/memory.model")
  gap=$(printed "$D/probe.log" "relative duality gap")
  M=$((peak / 1024 / 4))
  limit=$(((M + 256) * 1024))
  say "$name: in memory $((peak / 1024)) MiB at gap $gap; -memory $M"
  cache=$D/$name.bsv
  [ -s "$cache" ] && [ "$cache" -nt "$train" ] || "$BUILD/convert" -cache "$cache" "$train"
  for round in $(seq "$ROUNDS"); do
    load=$(awk '{ print $1 }' /proc/loadavg)
    read -r s k < <(run_timed "$D/memory.log" "$BUILD/train" -solver dual \
      "$train" "$D/memory.model")
    echo "$name,memory,$round,$s,$k,$(printed "$D/memory.log" "relative duality gap"),$(printed "$D/memory.log" rounds),$load" >>"$RUNS"
    load=$(awk '{ print $1 }' /proc/loadavg)
    read -r s k < <(ulimit -v "$limit"; MALLOC_ARENA_MAX=2 run_timed \
      "$D/blocks.log" "$BUILD/train" -memory "$M" -tol "$gap" "$train" "$D/blocks.model")
    grep -q "^relative duality gap" "$D/blocks.log" ||
      { cat "$D/blocks.log" >&2; exit 1; }
    echo "$name,blocks,$round,$s,$k,$(printed "$D/blocks.log" "relative duality gap"),$(printed "$D/blocks.log" rounds),$load" >>"$RUNS"
    load=$(awk '{ print $1 }' /proc/loadavg)
    read -r s k < <(ulimit -v "$limit"; MALLOC_ARENA_MAX=2 run_timed \
      "$D/cache.log" "$BUILD/train" -memory "$M" -tol "$gap" "$cache" "$D/cache.model")
    grep -q "^relative duality gap" "$D/cache.log" ||
      { cat "$D/cache.log" >&2; exit 1; }
    cmp -s "$D/blocks.model" "$D/cache.model" ||
      { echo "the cache's model differs from the text's" >&2; exit 1; }
    echo "$name,cache,$round,$s,$k,$(printed "$D/cache.log" "relative duality gap"),$(printed "$D/cache.log" rounds),$load" >>"$RUNS"
  done
  of() { awk -F, -v n="$name" -v m="$1" -v c="$2" '$1 == n && $2 == m { print $c }' "$RUNS"; }
  read -r mem_min mem_med < <(of memory 4 | stats)
  mem_peak=$(of memory 5 | sort -g | tail -1)
  for mode in blocks cache; do
    read -r blk_min blk_med < <(of $mode 4 | stats)
    blk_peak=$(of $mode 5 | sort -g | tail -1)
    blk_gap=$(of $mode 6 | sort -g | tail -1)
    # Every round must meet a target for it to be met.
    worst=$(paste -d' ' <(of memory 4) <(of $mode 4) |
      awk '{ r = $2 / $1; if (r > w) w = r } END { printf "%.3f", w }')
    label=$name
    [ $mode = cache ] && label="$name (cache)"
    echo "| $label | $mem_min, $mem_med | $(mib "$mem_peak") | $gap | $M | $blk_min, $blk_med | $(mib "$blk_peak") | $blk_gap | $(ratio "$blk_med" "$mem_med") (worst $worst) | $(verdict "$worst" 2.5) | $(verdict "$(mib "$blk_peak")" $((M + 64))) |" >>"$TABLE"
  done
done
say "load after: $(uptime)"
cat "$TABLE"
