#!/usr/bin/env bash
# `make bench-accuracy`: time to accuracy. On the generated 200,000-row set
# and, when ../shared/data is there, on a8a (tested on a9a.t) and w8a (four
# fifths to train, one fifth to test), all at lambda 1e-4: how long train
# (its SGD with -iters, default and -eta_offset auto, each with and without
# -avg T/2; its dual solver at -tol 0.1 to 0.0001),
# scikit-learn's SGDClassifier and LinearSVC, and liblinear-train take to
# come within 1% and 0.1% of the optimum (liblinear-train -s 3 -e 0.0001),
# whole process and fit alone, with their test accuracy; and a plot of the
# gap to the optimum against seconds. Writes only under bench/out/accuracy/.
#   bench/accuracy_bench.sh [data-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
DATA=${1:-../shared/data}
LAMBDA=0.0001
A=$OUT/accuracy
mkdir -p "$A"
install_missing liblinear-train:liblinear-tools /usr/bin/time:time \
  gnuplot:gnuplot-nox
build_release
make_split "$ROWS" "$OUT/train.txt" "$OUT/test.txt"

SETS="gen200k:$OUT/train.txt:$OUT/test.txt"
if [ -f "$DATA/a8a" ] && [ -f "$DATA/a9a.t" ] && [ -f "$DATA/w8a" ]; then
  awk 'NR % 5 != 0' "$DATA/w8a" >"$A/w8a.train"
  awk 'NR % 5 == 0' "$DATA/w8a" >"$A/w8a.test"
  SETS="$SETS a8a:$DATA/a8a:$DATA/a9a.t w8a:$A/w8a.train:$A/w8a.test"
fi
HAVE_SKLEARN=0
/usr/bin/python3 -c "import sklearn" 2>/dev/null && HAVE_SKLEARN=1

RUNS=$A/runs.csv
echo "dataset,tool,setting,fit_seconds,whole_seconds,objective,test_accuracy" >"$RUNS"
seconds_of() { run_timed "$A/timed.log" "$@" | awk '{ print $1 }'; }
whole() { for i in 1 2 3; do seconds_of "$@"; done | median; }
objective_of() { "$BUILD/test_objective" -lambda "$LAMBDA" "$1" "$2" | awk '{ print $NF }'; }
accuracy_of() {  # data model
  "$BUILD/predict" "$1" "$2" /dev/null | awk -F'[(/)]' '{ printf "%.4f", $2 / $3 }'
}

for entry in $SETS; do
  IFS=: read -r name train test <<<"$entry"
  n=$(wc -l <"$train")
  C=$(awk -v l="$LAMBDA" -v n="$n" 'BEGIN { printf "%.10g", 1 / (l * n) }')
  say "$name: $n rows, C = $C"
  liblinear-train -q -s 3 -B -1 -e 0.0001 -c "$C" "$train" "$A/$name.opt.model" >/dev/null
  liblinear_weights "$A/$name.opt.model" >"$A/$name.opt.weights"
  OPT=$(objective_of "$train" "$A/$name.opt.weights")
  echo "$name,optimum,liblinear -e 0.0001,,,$OPT,$(accuracy_of "$test" "$A/$name.opt.weights")" >>"$RUNS"

  # train: T doubling from n/8 until 0.1% is reached, or 32 passes.
  for config in "default:" "auto:-eta_offset auto" "default -avg:avg" "auto -avg:-eta_offset auto avg"; do
    label=${config%%:*}
    options=${config#*:}
    T=$(( n / 8 > 1000 ? n / 8 : 1000 ))
    while [ "$T" -le $((32 * n)) ]; do
      args=(-q -lambda "$LAMBDA" -iters "$T")
      case "$options" in *avg*) args+=(-avg $((T / 2))) ;; esac
      case "$options" in *auto*) args+=(-eta_offset auto) ;; esac
      # The fit alone on one thread: the iterations are serial, and CPU
      # seconds of threads that wait would count against it.
      OMP_NUM_THREADS=1 "$BUILD/train" "${args[@]}" -trace "$A/trace.tsv" \
        -trace_every "$T" "$train" "$A/model"
      read -r fit obj < <(tail -n 1 "$A/trace.tsv" | awk -F'\t' '{ print $2, $3 }')
      gap=$(awk -v o="$obj" -v p="$OPT" 'BEGIN { print (o - p) / p }')
      wall=-
      if awk -v g="$gap" 'BEGIN { exit !(g <= 0.01) }'; then
        wall=$(whole "$BUILD/train" "${args[@]}" "$train" "$A/model")
      fi
      echo "$name,train $label,T=$T,$fit,$wall,$obj,$(accuracy_of "$test" "$A/model")" >>"$RUNS"
      awk -v g="$gap" 'BEGIN { exit !(g <= 0.001) }' && break
      T=$((T * 2))
    done
  done

  # liblinear: looser and tighter stopping.
  for eps in 1 0.3 0.1 0.01 0.001; do
    wall=$(whole liblinear-train -q -s 3 -B -1 -e "$eps" -c "$C" "$train" "$A/ll.model")
    liblinear_weights "$A/ll.model" >"$A/ll.weights"
    echo "$name,liblinear-train,e=$eps,$wall,$wall,$(objective_of "$train" "$A/ll.weights"),$(accuracy_of "$test" "$A/ll.weights")" >>"$RUNS"
  done

  # train's dual solver (train's default), at looser and tighter -tol: the
  # fit's wall seconds from its trace (on every thread, as it runs).
  for tol in 0.1 0.01 default 0.0001; do
    args=(-q -solver dual -lambda "$LAMBDA")
    [ "$tol" = default ] || args+=(-tol "$tol")
    "$BUILD/train" "${args[@]}" -trace "$A/trace.tsv" -trace_every 1000000 \
      "$train" "$A/model"
    fit=$(tail -n 1 "$A/trace.tsv" | awk -F'\t' '{ print $NF }')
    wall=$(whole "$BUILD/train" "${args[@]}" "$train" "$A/model")
    echo "$name,train dual,tol=$tol,$fit,$wall,$(objective_of "$train" "$A/model"),$(accuracy_of "$test" "$A/model")" >>"$RUNS"
  done

  if [ "$HAVE_SKLEARN" = 1 ]; then
    /usr/bin/python3 bench/accuracy_sklearn.py "$train" "$test" "$LAMBDA" "$A/$name.sklearn.csv"
    tail -n +2 "$A/$name.sklearn.csv" | awk -F, -v d="$name" \
      '{ printf "%s,%s,%s,%s,%.4f,%s,%s\n", d, $1, $2, $4, $3 + $4, $5, $6 }' >>"$RUNS"
  fi
done

# --- times to 1% and 0.1% ---------------------------------------------------
TABLE=$A/table.md
awk -F, '
  NR == 1 { next }
  $2 == "optimum" { opt[$1] = $6; next }
  { key = $1 SUBSEP $2; if (!(key in seen)) { seen[key] = 1; order[++k] = key }
    gap = ($6 - opt[$1]) / opt[$1]
    for (g = 1; g <= 2; ++g) {
      goal = g == 1 ? 0.01 : 0.001
      if (gap <= goal && !((key, g) in hit)) {
        hit[key, g] = 1; fit[key, g] = $4; wall[key, g] = $5; acc[key, g] = $7
        setting[key, g] = $3 } } }
  END {
    print "| data | tool | to 1%: fit s | whole s | setting | test acc. | to 0.1%: fit s | whole s | setting |"
    print "|---|---|---:|---:|---|---:|---:|---:|---|"
    for (i = 1; i <= k; ++i) {
      split(order[i], p, SUBSEP); key = order[i]
      printf "| %s | %s |", p[1], p[2]
      for (g = 1; g <= 2; ++g) {
        if ((key, g) in hit) {
          printf " %s | %s | %s |", fit[key, g], wall[key, g], setting[key, g]
          if (g == 1) printf " %s |", acc[key, g]
        } else {
          printf " never | | |"
          if (g == 1) printf " |"
        }
      }
      printf "\n"
    } }' "$RUNS" >"$TABLE"

# --- the gap against seconds ---------------------------------------------
for entry in $SETS; do
  name=${entry%%:*}
  awk -F, -v d="$name" 'NR > 1 && $1 == d && $2 == "optimum" { opt = $6 }
    NR > 1 && $1 == d && $2 != "optimum" && $4 > 0 {
      gap = ($6 - opt) / opt; if (gap < 1e-6) gap = 1e-6
      file = "'"$A"'/" d "." $2 ".dat"; gsub(/ /, "_", file)
      print $4, gap >file }' "$RUNS"
done
{
  echo 'set terminal pngcairo size 1200,400 font "sans,9"'
  echo "set output \"$A/accuracy.png\""
  echo "set multiplot layout 1,$(echo "$SETS" | wc -w) title \"gap to the optimum against fit seconds, lambda $LAMBDA\""
  echo 'set logscale xy; set grid; set format y "%g"; set key bottom left font ",7"'
  echo 'set xlabel "fit seconds"; set ylabel "(objective - optimum) / optimum"'
  for entry in $SETS; do
    name=${entry%%:*}
    echo "set title \"$name\""
    plots=()
    for f in "$A/$name".*.dat; do
      tool=$(basename "$f" .dat); tool=${tool#"$name".}; tool=${tool//_/ }
      plots+=("\"$f\" using 1:2 with linespoints title \"$tool\"")
    done
    (IFS=,; echo "plot ${plots[*]}")
  done
  echo 'unset multiplot'
} | gnuplot
rm -f "$A"/*.dat

cat "$TABLE"
echo
echo "Wrote $RUNS, $TABLE and $A/accuracy.png"
