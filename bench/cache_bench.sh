#!/usr/bin/env bash
# `make bench-data`'s rows of the binary cache: a data set read from its
# cache (convert -cache) against its text parsed on every thread the
# benchmark takes (THREADS, default 4), by read_set (bench/read_set.cc: a
# process that reads a file as train reads its training file and prints the
# read's wall seconds), on syn200k (common.sh's make_split) and w8a. Each
# file is read once untimed (the page cache then holds both), then ROUNDS
# (default 3) alternating rounds of text and cache; min and median of the
# read and of the whole process, the ratio of each round, and convert
# -cache's own time. The target: the read at least 5x faster in every
# round. Writes $OUT/data/cache.csv and $OUT/data/cache.md.
#   bench/cache_bench.sh [data-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
DATA=${1:-../shared/data}
ROUNDS=${ROUNDS:-3}
export OMP_NUM_THREADS=${THREADS:-4}
D=$OUT/data
mkdir -p "$D"
build_release
make_split "$ROWS" "$OUT/train.txt" "$OUT/test.txt"
SETS="syn200k:$OUT/train.txt"
[ -f "$DATA/w8a" ] && SETS="$SETS w8a:$DATA/w8a"
load_before=$(uptime)
say "load before: $load_before"

# seconds_and_read CMD...: the process's wall seconds and the read's.
seconds_and_read() {
  local start=$EPOCHREALTIME
  "$@" >"$D/read.out"
  awk -v a="$start" -v b="$EPOCHREALTIME" '
    { for (i = 1; i < NF; ++i) if ($i == "read_seconds") r = $(i + 1) }
    END { printf "%.6f %s\n", b - a, r }' "$D/read.out"
}

RUNS=$D/cache.csv
echo "set,form,round,process_seconds,read_seconds,bytes" >"$RUNS"
for entry in $SETS; do
  name=${entry%%:*}
  text=${entry#*:}
  cache=$D/$name.bsv
  for round in $(seq "$ROUNDS"); do
    s=$(seconds_and_read "$BUILD/convert" -cache "$cache" "$text")
    echo "$name,convert -cache,$round,${s% *},,$(stat -c %s "$cache")" >>"$RUNS"
  done
  "$BUILD/read_set" "$text" >/dev/null
  "$BUILD/read_set" "$cache" >/dev/null
  for round in $(seq "$ROUNDS"); do
    for form in text cache; do
      file=$text
      [ "$form" = cache ] && file=$cache
      read -r process read <<<"$(seconds_and_read "$BUILD/read_set" "$file")"
      echo "$name,$form,$round,$process,$read,$(stat -c %s "$file")" >>"$RUNS"
    done
  done
done
load_after=$(uptime)

# The table: per set and form the min and median of both times; the
# ratio text/cache of the reads, per round, and the verdict on its least.
awk -F, -v threads="$OMP_NUM_THREADS" -v before="$load_before" \
    -v after="$load_after" '
  function median(list, n,   sorted, i, j, t) {
    for (i = 1; i <= n; ++i) sorted[i] = list[i]
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
      if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  function least(list, n,   i, m) {
    m = list[1]; for (i = 2; i <= n; ++i) if (list[i] < m) m = list[i]; return m
  }
  NR == 1 { next }
  {
    key = $1 SUBSEP $2
    if (!(key in count)) { order[++keys] = key; set_of[key] = $1; form_of[key] = $2 }
    k = ++count[key]; process[key, k] = $4; read[key, k] = $5; bytes[key] = $6
    if ($2 == "cache") ratio[$1, $3] = read[$1 SUBSEP "text", $3] / $5
    if ($2 == "cache") rounds[$1] = $3
  }
  END {
    print "Reading a data set from its binary cache against parsing its text, " \
          "on " threads " threads: read_set (bench/read_set.cc), a process that reads " \
          "the file as train reads its training file; the read is its wall time " \
          "around the read, the process its whole run. Min and median of " \
          "alternating rounds after one untimed read of each; the ratio is the " \
          "text'\''s read over the cache'\''s, per round. Load before: " before \
          "; after: " after "."
    print ""
    print "| set | form | bytes | read min s | read median s | process min s | process median s | read ratio per round | at least 5x in every round |"
    print "|---|---|---|---|---|---|---|---|---|"
    for (o = 1; o <= keys; ++o) {
      key = order[o]; n = count[key]
      for (i = 1; i <= n; ++i) { p[i] = process[key, i]; r[i] = read[key, i] }
      name = set_of[key]; form = form_of[key]
      ratios = ""; verdict = ""
      if (form == "cache") {
        worst = 0
        for (i = 1; i <= rounds[name]; ++i) {
          ratios = ratios (i > 1 ? ", " : "") sprintf("%.1f", ratio[name, i])
          if (i == 1 || ratio[name, i] < worst) worst = ratio[name, i]
        }
        verdict = worst >= 5 ? "met" : "not met"
      }
      read_min = form == "convert -cache" ? "" : sprintf("%.4f", least(r, n))
      read_med = form == "convert -cache" ? "" : sprintf("%.4f", median(r, n))
      printf "| %s | %s | %d | %s | %s | %.4f | %.4f | %s | %s |\n", name, form,
             bytes[key], read_min, read_med, least(p, n), median(p, n), ratios, verdict
    }
  }' "$RUNS" >"$D/cache.md"
cat "$D/cache.md"
