#!/usr/bin/env bash
# `make bench-accuracy`: time to accuracy. On the generated 200,000-row set
# (syn200k) and, when ../shared/data is there, on a8a (tested on a9a.t) and
# w8a (four fifths to train, one fifth to test), at lambda 1e-4 and 1e-5:
# how many passes and how many whole-process seconds train's SGD in
# passes (-solver sgd) needs to come within 1% and 0.1% of the optimum (liblinear-train
# -s 3 -e 1e-6), how long its dual solver (the default) takes at -tol 0.1
# to 0.0001, the draws with replacement (-iters, with and
# without -avg T/2 and -eta_offset auto), liblinear-train at several
# tolerances, and scikit-learn's LinearSVC and SGDClassifier (plain and
# averaged) take, with their test accuracy; a plot of the gap against fit
# seconds; and the targets: the default's gap on every set, and its whole
# process against liblinear-train's defaults in alternating rounds. Writes
# only under bench/out/accuracy/.
#   bench/accuracy_bench.sh [data-folder]
# BENCH_TARGETS_ONLY=1 runs only the rounds of the targets (on the sets'
# optima of an earlier run), BENCH_TABLES_ONLY=1 the table, the plot and the
# targets from an earlier run's runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
DATA=${1:-../shared/data}
LAMBDAS="0.0001 0.00001"
ROUNDS=${ROUNDS:-5}
A=$OUT/accuracy
mkdir -p "$A"
install_missing liblinear-train:liblinear-tools /usr/bin/time:time \
  gnuplot:gnuplot-nox
build_release
make_split "$ROWS" "$OUT/train.txt" "$OUT/test.txt"

SETS="syn200k:$OUT/train.txt:$OUT/test.txt"
if [ -f "$DATA/a8a" ] && [ -f "$DATA/a9a.t" ] && [ -f "$DATA/w8a" ]; then
  awk 'NR % 5 != 0' "$DATA/w8a" >"$A/w8a.train"
  awk 'NR % 5 == 0' "$DATA/w8a" >"$A/w8a.test"
  SETS="$SETS a8a:$DATA/a8a:$DATA/a9a.t w8a:$A/w8a.train:$A/w8a.test"
fi
HAVE_SKLEARN=0
/usr/bin/python3 -c "import sklearn" 2>/dev/null && HAVE_SKLEARN=1

seconds_of() { run_timed "$A/timed.log" "$@" | awk '{ print $1 }'; }
whole() { for i in 1 2 3; do seconds_of "$@"; done | median; }
objective_of() { "$BUILD/test_objective" -lambda "$3" "$1" "$2" | awk '{ print $NF }'; }
accuracy_of() {  # data model
  "$BUILD/predict" "$1" "$2" /dev/null | awk -F'[(/)]' '{ printf "%.4f", $2 / $3 }'
}
c_of() { awk -v l="$1" -v n="$2" 'BEGIN { printf "%.10g", 1 / (l * n) }'; }
gap() { awk -v o="$1" -v p="$2" 'BEGIN { printf "%.6f", (o - p) / p }'; }
within() { awk -v o="$1" -v p="$2" -v g="$3" 'BEGIN { exit !((o - p) / p <= g) }'; }

# --- the targets: alternating rounds of whole processes ----------------------
# For each set at each lambda: the SGD passes' objective and passes at their
# defaults, and at 1e-4 ROUNDS alternating rounds of `train -solver sgd` and `liblinear-train -s 3 -B -1
# -c C` (its default tolerance), whole process, min and median.
targets() {
  local T=$A/targets.csv
  echo "dataset,lambda,passes,objective,optimum,gap,train_min,train_median,liblinear_min,liblinear_median,ratio_of_medians" >"$T"
  say "targets: $ROUNDS alternating rounds, load $(uptime | sed 's/.*average: //')"
  for entry in $SETS; do
    IFS=: read -r name train test <<<"$entry"
    n=$(wc -l <"$train")
    for lambda in $LAMBDAS; do
      C=$(c_of "$lambda" "$n")
      opt=$(cat "$A/$name.$lambda.optimum")
      "$BUILD/train" -solver sgd -lambda "$lambda" "$train" "$A/default.model" >"$A/default.out"
      passes=$(awk '/^epochs = / { print $3 }' "$A/default.out")
      obj=$(objective_of "$train" "$A/default.model" "$lambda")
      local tt="" lt=""
      if [ "$lambda" = 0.0001 ]; then
        for ((r = 0; r < ROUNDS; ++r)); do
          tt="$tt $(seconds_of "$BUILD/train" -q -solver sgd -lambda "$lambda" "$train" "$A/default.model")"
          lt="$lt $(seconds_of liblinear-train -q -s 3 -B -1 -c "$C" "$train" "$A/ll.model")"
        done
      fi
      local tmin=- tmed=- lmin=- lmed=- ratio=-
      if [ -n "$tt" ]; then
        tmin=$(printf '%s\n' $tt | sort -g | head -1); tmed=$(printf '%s\n' $tt | median)
        lmin=$(printf '%s\n' $lt | sort -g | head -1); lmed=$(printf '%s\n' $lt | median)
        ratio=$(ratio "$tmed" "$lmed")
      fi
      echo "$name,$lambda,$passes,$obj,$opt,$(gap "$obj" "$opt"),$tmin,$tmed,$lmin,$lmed,$ratio" >>"$T"
    done
  done
  say "load after the rounds $(uptime | sed 's/.*average: //')"
  column -s, -t "$T"
}

if [ "${BENCH_TARGETS_ONLY:-0}" = 1 ]; then
  targets
  exit 0
fi

# The passes' default tolerance, from the usage text: -epochs P with it is
# the default run in passes capped at P passes.
DEFAULT_TOL=$("$BUILD/train" -h | sed -n 's/^ -tol .* in passes \([0-9.e-]*\),.*$/\1/p')
[ -n "$DEFAULT_TOL" ] || { echo "train -h states no default of -tol" >&2; exit 1; }
RUNS=$A/runs.csv
# BENCH_TABLES_ONLY=1 makes the table, the plot and the targets from the
# runs of an earlier run.
if [ "${BENCH_TABLES_ONLY:-0}" != 1 ]; then
echo "dataset,lambda,tool,setting,fit_seconds,whole_seconds,objective,test_accuracy" >"$RUNS"
for entry in $SETS; do
  IFS=: read -r name train test <<<"$entry"
  n=$(wc -l <"$train")
  for lambda in $LAMBDAS; do
    C=$(c_of "$lambda" "$n")
    say "$name, lambda $lambda: $n rows, C = $C"
    row() { echo "$name,$lambda,$*" >>"$RUNS"; }
    liblinear-train -q -s 3 -B -1 -e 1e-6 -c "$C" "$train" "$A/opt.model" >/dev/null
    liblinear_weights "$A/opt.model" >"$A/opt.weights"
    OPT=$(objective_of "$train" "$A/opt.weights" "$lambda")
    echo "$OPT" >"$A/$name.$lambda.optimum"
    row "optimum,liblinear -e 1e-6,,,$OPT,$(accuracy_of "$test" "$A/opt.weights")"

    # train's default, in passes: the trace's objective after each pass;
    # the first passes within 1% and 0.1%, timed whole as -epochs P (the
    # same run, capped there), and the default run itself.
    OMP_NUM_THREADS=1 "$BUILD/train" -q -solver sgd -lambda "$lambda" \
      -trace "$A/trace.tsv" "$train" "$A/model"
    stop=$(awk '/^# epochs/ { print $3 }' "$A/trace.tsv")
    wall=$(whole "$BUILD/train" -q -solver sgd -lambda "$lambda" "$train" "$A/model")
    row "train (passes),default: $stop passes,$(tail -n 2 "$A/trace.tsv" | head -n 1 | cut -f2),$wall,$(objective_of "$train" "$A/model" "$lambda"),$(accuracy_of "$test" "$A/model")"
    pass=0
    hit1=0
    tail -n +3 "$A/trace.tsv" | grep -v '^#' | cut -f2,3 >"$A/passes.tsv"
    while IFS=$'\t' read -r fit obj; do
      pass=$((pass + 1))
      wall=-
      if within "$obj" "$OPT" 0.01 && [ $hit1 = 0 ] ||
         within "$obj" "$OPT" 0.001; then
        wall=$(whole "$BUILD/train" -q -solver sgd -lambda "$lambda" -epochs "$pass" \
          -tol "$DEFAULT_TOL" "$train" "$A/model")
        within "$obj" "$OPT" 0.01 && hit1=1
      fi
      row "train (passes),epochs=$pass,$fit,$wall,$obj,"
      within "$obj" "$OPT" 0.001 && break
    done <"$A/passes.tsv"

    # The draws with replacement: T doubling from n/8 until 0.1% is
    # reached, or 32 passes' worth.
    for config in "-iters:" "-iters -eta_offset auto:auto" "-iters -avg T/2:avg" "-iters -eta_offset auto -avg T/2:auto avg"; do
      label=${config%%:*}
      options=${config#*:}
      T=$(( n / 8 > 1000 ? n / 8 : 1000 ))
      while [ "$T" -le $((32 * n)) ]; do
        args=(-q -lambda "$lambda" -iters "$T")
        case "$options" in *avg*) args+=(-avg $((T / 2))) ;; esac
        case "$options" in *auto*) args+=(-eta_offset auto) ;; esac
        # The fit alone on one thread: the iterations are serial, and CPU
        # seconds of threads that wait would count against it.
        OMP_NUM_THREADS=1 "$BUILD/train" "${args[@]}" -trace "$A/trace.tsv" \
          -trace_every "$T" "$train" "$A/model"
        read -r fit obj < <(tail -n 1 "$A/trace.tsv" | awk -F'\t' '{ print $2, $3 }')
        wall=-
        within "$obj" "$OPT" 0.01 && wall=$(whole "$BUILD/train" "${args[@]}" "$train" "$A/model")
        row "train $label,T=$T,$fit,$wall,$obj,$(accuracy_of "$test" "$A/model")"
        within "$obj" "$OPT" 0.001 && break
        T=$((T * 2))
      done
    done

    # liblinear: its default tolerance (0.1) and looser and tighter ones.
    for eps in 1 0.3 0.1 0.01 0.001; do
      wall=$(whole liblinear-train -q -s 3 -B -1 -e "$eps" -c "$C" "$train" "$A/ll.model")
      liblinear_weights "$A/ll.model" >"$A/ll.weights"
      row "liblinear-train,e=$eps,$wall,$wall,$(objective_of "$train" "$A/ll.weights" "$lambda"),$(accuracy_of "$test" "$A/ll.weights")"
    done

    # train's dual solver (train's default), at looser and tighter -tol: the
    # fit's wall seconds from its trace (on every thread, as it runs).
    for tol in 0.1 0.01 default 0.0001; do
      args=(-q -solver dual -lambda "$lambda")
      [ "$tol" = default ] || args+=(-tol "$tol")
      "$BUILD/train" "${args[@]}" -trace "$A/trace.tsv" -trace_every 1000000 \
        "$train" "$A/model"
      fit=$(tail -n 1 "$A/trace.tsv" | awk -F'\t' '{ print $NF }')
      wall=$(whole "$BUILD/train" "${args[@]}" "$train" "$A/model")
      row "train dual,tol=$tol,$fit,$wall,$(objective_of "$train" "$A/model" "$lambda"),$(accuracy_of "$test" "$A/model")"
    done

    if [ "$HAVE_SKLEARN" = 1 ]; then
      /usr/bin/python3 bench/accuracy_sklearn.py "$train" "$test" "$lambda" "$A/$name.sklearn.csv"
      tail -n +2 "$A/$name.sklearn.csv" | awk -F, -v d="$name" -v l="$lambda" \
        '{ printf "%s,%s,%s,%s,%s,%.4f,%s,%s\n", d, l, $1, $2, $4, $3 + $4, $5, $6 }' >>"$RUNS"
    fi
  done
done
fi

# --- times to 1% and 0.1% ---------------------------------------------------
TABLE=$A/table.md
awk -F, '
  NR == 1 { next }
  $3 == "optimum" { opt[$1, $2] = $7; next }
  $4 ~ /^default/ { next }
  { key = $1 SUBSEP $2 SUBSEP $3; if (!(key in seen)) { seen[key] = 1; order[++k] = key }
    gap = ($7 - opt[$1, $2]) / opt[$1, $2]
    for (g = 1; g <= 2; ++g) {
      goal = g == 1 ? 0.01 : 0.001
      if (gap <= goal && !((key, g) in hit)) {
        hit[key, g] = 1; fit[key, g] = $5; wall[key, g] = $6; acc[key, g] = $8
        setting[key, g] = $4 } } }
  END {
    print "| data | lambda | tool | to 1%: fit s | whole s | setting | test acc. | to 0.1%: fit s | whole s | setting |"
    print "|---|---|---|---:|---:|---|---:|---:|---:|---|"
    for (i = 1; i <= k; ++i) {
      split(order[i], p, SUBSEP); key = order[i]
      printf "| %s | %s | %s |", p[1], p[2], p[3]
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
panels=0
for entry in $SETS; do
  name=${entry%%:*}
  for lambda in $LAMBDAS; do
    panels=$((panels + 1))
    awk -F, -v d="$name" -v l="$lambda" 'NR > 1 && $1 == d && $2 == l && $3 == "optimum" { opt = $7 }
      NR > 1 && $1 == d && $2 == l && $3 != "optimum" && $4 !~ /^default/ && $5 > 0 {
        gap = ($7 - opt) / opt; if (gap < 1e-6) gap = 1e-6
        tool = $3; gsub(/ /, "_", tool); gsub(/\//, "~", tool)
        file = "'"$A"'/" d "_" l "." tool ".dat"
        print $5, gap >file }' "$RUNS"
  done
done
{
  echo 'set terminal pngcairo size 1500,800 font "sans,9"'
  echo "set output \"$A/accuracy.png\""
  echo "set multiplot layout 2,$(( (panels + 1) / 2 )) columnsfirst title \"gap to the optimum against fit seconds\""
  echo 'set logscale xy; set grid; set format y "%g"; set key bottom left font ",7"'
  echo 'set xlabel "fit seconds"; set ylabel "(objective - optimum) / optimum"'
  for entry in $SETS; do
    name=${entry%%:*}
    for lambda in $LAMBDAS; do
      echo "set title \"$name, lambda $lambda\""
      plots=()
      for f in "$A/${name}_$lambda".*.dat; do
        tool=$(basename "$f" .dat); tool=${tool#"${name}_$lambda".}
        tool=${tool//_/ }; tool=${tool//\~/\/}
        plots+=("\"$f\" using 1:2 with linespoints title \"$tool\"")
      done
      (IFS=,; echo "plot ${plots[*]}")
    done
  done
  echo 'unset multiplot'
} | gnuplot
rm -f "$A"/*.dat

cat "$TABLE"
echo
targets
echo
echo "Wrote $RUNS, $TABLE, $A/targets.csv and $A/accuracy.png"
