# Shared by the benchmark scripts: installing what they need, the Release
# build, the generated data sets, and timing whole processes. Sourced, not
# run. Everything is written under bench/out/, which git ignores.

OUT=${OUT:-bench/out}
BUILD=${BENCH_BUILD:-build-bench}
ROWS=${ROWS:-200000}
TEST_ROWS=$((ROWS / 10))
FEATURES=47000
PAIRS_PER_ROW=76
FLIP=0.05
LAMBDA=0.0001
mkdir -p "$OUT"

say() { printf '== %s\n' "$*" >&2; }

# install_missing TOOL:PACKAGE ...: apt-get installs the packages whose tool
# (a command, or a path that must exist) is missing.
install_missing() {
  local need=() pair tool package
  for pair in "$@"; do
    tool=${pair%%:*}
    package=${pair#*:}
    if [ "${tool#/}" != "$tool" ]; then
      [ -e "$tool" ] || need+=("$package")
    else
      command -v "$tool" >/dev/null || need+=("$package")
    fi
  done
  [ ${#need[@]} -eq 0 ] && return
  say "installing ${need[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null
}

# The project's Release build with its own flags (nothing machine-specific).
build_release() {
  say "building Release in $BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBRISVEL_TESTS=OFF "$@" \
    >/dev/null
  cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" >/dev/null
}

# make_split ROWS TRAIN TEST: one generated set of ROWS + ROWS/10 rows, split
# so that the test rows share the training rows' separator; regenerated
# only when the generator or its arguments change.
make_split() {
  local rows=$1 train=$2 test=$3 test_rows=$(($1 / 10))
  local stamp="split $rows+$test_rows $FEATURES $PAIRS_PER_ROW $FLIP $(cksum <"$BUILD/make_data")"
  if [ -s "$train" ] && [ -s "$test" ] &&
     [ "$(cat "$train.stamp" 2>/dev/null)" = "$stamp" ]; then
    return
  fi
  say "generating $rows + $test_rows rows x $FEATURES features"
  "$BUILD/make_data" $((rows + test_rows)) "$FEATURES" "$PAIRS_PER_ROW" \
    "$FLIP" 1 "$OUT/all.txt"
  head -n "$rows" "$OUT/all.txt" >"$train"
  tail -n +"$((rows + 1))" "$OUT/all.txt" >"$test"
  rm "$OUT/all.txt"
  echo "$stamp" >"$train.stamp"
}

# run_timed LOG CMD...: runs CMD under /usr/bin/time -v with its output in
# LOG, and prints "seconds max_rss_kb". The wall time is the shell's clock
# around it, in microseconds (GNU time's is in hundredths of a second).
run_timed() {
  local log=$1
  shift
  local start=$EPOCHREALTIME
  /usr/bin/time -v -o "$log.time" "$@" >"$log" 2>&1
  local end=$EPOCHREALTIME
  awk -F': ' -v start="$start" -v end="$end" '
    /Maximum resident set size/ { m = $2 }
    END { printf "%.4f %d\n", end - start, m }' "$log.time"
}

median() { sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# liblinear_weights MODEL: liblinear's model in the model text format.
# liblinear numbers features from 1 and so do the data files, whose index j
# is our coordinate j: weight line k (1-based) after "w" is coordinate k. Its
# decision value is for the first label of its "label" line; when that is -1
# the weights are negated so that positive still means 1. The weights are
# copied as text (awk's numbers would print with 6 digits), negated by sign.
liblinear_weights() {
  awk 'function negated(v) { return v ~ /^-/ ? substr(v, 2) : "-" v }
       done_header { printf "%d:%s ", ++k, flip ? negated($1) : $1; next }
       $1 == "label" { flip = ($2 == -1) }
       $1 == "w" { done_header = 1 }
       END { printf "\n" }' "$1"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v != "" && v != "-" && v <= t) ? "met" : "not met" }'; }
at_least() { awk -v v="$1" -v t="$2" 'BEGIN { print (v != "" && v != "-" && v >= t) ? "met" : "not met" }'; }
