#!/usr/bin/env bash
# `make bench-data`: reading the data as it is shipped, whole processes on
# the generated 200,000-row set (syn200k, bench/out/train.txt).
#
# compressed_rows: syn200k compressed in each format, read by
#   ours      build's read_set FILE (the whole read into a data set, as
#             train and read_data_set do it, and nothing else), with
#             OMP_NUM_THREADS=$THREADS;
#   theirs    the format's own decompressor: zcat FILE > /dev/null,
#             zstdcat FILE > /dev/null, bzcat FILE | wc -l, xzcat FILE | wc -l;
# as one member (gzip -k, bzip2 -k, xz -T0 -k (blocks), zstd -T0 -k (one
# frame)) and as members (the text cut in 8 MiB pieces, each compressed
# apart, concatenated: what parallel compressors of gzip and bzip2 write),
# and the plain text for reference. Rounds alternate (ours theirs, row by
# row, again ...); min and median of ROUNDS (default 3), peak memory (max
# RSS) of ours, and the load. Writes the files under $OUT/data/ and the
# table to bench/results/data.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
ROUNDS=${ROUNDS:-3}
THREADS=${THREADS:-4}
D=$OUT/data
mkdir -p "$D" bench/results
TABLE=bench/results/data.md

install_missing /usr/bin/time:time gzip:gzip bzip2:bzip2 xz:xz-utils \
  zstd:zstd
build_release
cmake --build "$BUILD" --target read_set -j"${JOBS:-$(nproc)}" >/dev/null
make_split "$ROWS" "$OUT/train.txt" "$OUT/test.txt"

# compress NAME COMMAND...: $D/NAME made from train.txt by COMMAND (text in,
# compressed out), again only when train.txt changed.
compress() {
  local name=$1
  shift
  if [ -s "$D/$name" ] && [ "$D/$name" -nt "$OUT/train.txt" ]; then return; fi
  say "writing $name"
  "$@" <"$OUT/train.txt" >"$D/$name.tmp"
  mv "$D/$name.tmp" "$D/$name"
}

# members NAME COMMAND...: the text in 8 MiB pieces, each compressed by
# COMMAND, concatenated.
members() {
  local name=$1
  shift
  if [ -s "$D/$name" ] && [ "$D/$name" -nt "$OUT/train.txt" ]; then return; fi
  say "writing $name"
  rm -rf "$D/pieces" && mkdir "$D/pieces"
  split -b 8M "$OUT/train.txt" "$D/pieces/p."
  : >"$D/$name.tmp"
  for piece in "$D"/pieces/p.*; do "$@" <"$piece" >>"$D/$name.tmp"; done
  rm -rf "$D/pieces"
  mv "$D/$name.tmp" "$D/$name"
}

# row LABEL FILE THEIRS TARGET: a table row; THEIRS is a shell command with
# FILE as $1, TARGET the largest ratio ours/theirs that meets the target.
row() {
  local label=$1 file=$2 theirs=$3 target=$4 r ours_s=() theirs_s=() peak=0
  for ((r = 1; r <= ROUNDS; r++)); do
    read -r s m < <(OMP_NUM_THREADS=$THREADS run_timed "$D/ours.log" \
      "$BUILD/read_set" "$file")
    grep -q examples "$D/ours.log" || { cat "$D/ours.log" >&2; exit 1; }
    ours_s+=("$s")
    [ "$m" -gt "$peak" ] && peak=$m
    if [ -n "$theirs" ]; then
      read -r s _ < <(run_timed "$D/theirs.log" bash -c "$theirs" _ "$file")
      theirs_s+=("$s")
    fi
  done
  local ours_min ours_med theirs_min=- theirs_med=- q=- v=-
  ours_min=$(printf '%s\n' "${ours_s[@]}" | sort -g | head -1)
  ours_med=$(printf '%s\n' "${ours_s[@]}" | median)
  if [ -n "$theirs" ]; then
    theirs_min=$(printf '%s\n' "${theirs_s[@]}" | sort -g | head -1)
    theirs_med=$(printf '%s\n' "${theirs_s[@]}" | median)
    q=$(ratio "$ours_med" "$theirs_med")
    v=$(verdict "$q" "$target")
  fi
  printf '| %s | %s MiB | %s / %s | %s | %s / %s | %s | %s (at most %s) |\n' \
    "$label" "$(mib $(($(stat -c %s "$file") / 1024)))" "$ours_min" \
    "$ours_med" "$(mib "$peak")" "$theirs_min" "$theirs_med" \
    "${theirs:--}" "$q $v" "$target" | sed 's/\$1/FILE/g' >>"$TABLE.tmp"
}

compressed_rows() {
  compress train.txt.gz gzip -c
  members members.gz gzip -c
  compress train.txt.bz2 bzip2 -c
  members members.bz2 bzip2 -c
  compress train.txt.xz xz -T0 -c
  compress train.txt.zst zstd -q -T0 -c
  members members.zst zstd -q -c
  {
    echo "## Compressed input"
    echo
    echo "syn200k ($(mib $(($(stat -c %s "$OUT/train.txt") / 1024))) MiB of" \
      "text), read by \`read_set FILE\` with OMP_NUM_THREADS=$THREADS against" \
      "the format's decompressor; seconds as min / median of $ROUNDS" \
      "alternating rounds; peak is read_set's max RSS. Load before:" \
      "$(uptime | sed 's/.*load/load/')."
    echo
    echo "| file | size | read_set s | peak MiB | theirs s | theirs | ratio of medians |"
    echo "|---|---|---|---|---|---|---|"
  } >"$TABLE.tmp"
  row "plain text" "$OUT/train.txt" "" -
  row "gzip, one member" "$D/train.txt.gz" 'zcat "$1" > /dev/null' 1.2
  row "gzip, 8 MiB members" "$D/members.gz" 'zcat "$1" > /dev/null' 1.2
  row "zstd -T0, one frame" "$D/train.txt.zst" 'zstdcat "$1" > /dev/null' 1.2
  row "zstd, 8 MiB frames" "$D/members.zst" 'zstdcat "$1" > /dev/null' 1.2
  row "bzip2, one stream" "$D/train.txt.bz2" 'bzcat "$1" | wc -l' 1.0
  row "bzip2, 8 MiB streams" "$D/members.bz2" 'bzcat "$1" | wc -l' 1.0
  row "xz -T0, blocks" "$D/train.txt.xz" 'xzcat "$1" | wc -l' 1.0
  echo >>"$TABLE.tmp"
  echo "Load after: $(uptime | sed 's/.*load/load/')." >>"$TABLE.tmp"
}

compressed_rows
mv "$TABLE.tmp" "$TABLE"
cat "$TABLE"
