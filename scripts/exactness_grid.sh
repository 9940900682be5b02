#!/usr/bin/env bash
# The exactness grid: a fixed set of trainings, predictions and evaluations
# whose model files and printed lines (times and trace clock columns left
# out) must not change with a refactoring. Writes one folder of outputs;
# compare two with `diff -r`.
#   scripts/exactness_grid.sh BUILD_DIR OUT_DIR [DATA_DIR]
set -u
build=$(cd "$1" && pwd)
out=$2
data=${3:-$(cd "$(dirname "$0")/.." && pwd)/../shared/data}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ ! -f "$data/a8a" ]; then
  echo "exactness grid: no shared data at $data, skipped"
  exit 0
fi
# A three-class set: a8a's label of every third line becomes 2.
awk 'NR % 3 == 0 { $1 = 2 } { print }' "$data/a8a" > "$work/a8a3"
head -3000 "$data/w8a" > "$work/w8a_small"

runs=(
  "dual_a8a|a8a|"
  "dual_a8a_test|a8a|-test $data/a9a.t"
  "dual_a8a_k4|a8a|-partitions 4 -lambda 1e-5"
  "dual_a8a_noshrink|a8a|-shrinking 0 -epochs 50"
  "dual_a8a_bias_w|a8a|-bias 1 -w 1 2 -w -1 0.5"
  "dual_a8a3|a8a3|-test $data/a9a.t -partitions 3"
  "dual_a8a3_bias|a8a3|-bias 1 -w 2 3"
  "dual_w8a|w8a|-lambda 1e-5"
  "dual_tol|a8a|-tol 1e-5 -epochs 200"
  "sgd_passes|a8a|-solver sgd"
  "sgd_passes_k|a8a|-solver sgd -k 8 -epochs 3 -average 0"
  "sgd_passes_tol|w8a_small|-solver sgd -tol 0.01 -seed 7"
  "sgd_passes3|a8a3|-solver sgd -bias 1 -w 2 2"
  "sgd_last|a8a|-iters 20000 -k 2"
  "sgd_avg|a8a|-iters 20000 -avg 5000"
  "sgd_valid|a8a|-iters 20000 -valid 500"
  "sgd_rules1|a8a|-iters 10000 -eta_rule 1 -eta_const 0.5 -proj_rule 1 -proj_const 3"
  "sgd_rules2|a8a|-iters 10000 -eta_rule 2 -eta_const 0.01 -proj_rule 2"
  "sgd_offset|a8a|-iters 10000 -eta_offset auto -seed 3"
  "sgd_valid3|a8a3|-iters 5000 -valid 200 -bias 1 -test $data/a9a.t"
  "header_fmt|a8a|-model_format header -solver sgd -epochs 2"
)
run_train() {  # name file options
  local name=$1 file=$2 opts=$3 path
  if [ "$file" = a8a3 ] || [ "$file" = w8a_small ]; then path=$work/$file; else path=$data/$file; fi
  # shellcheck disable=SC2086
  (cd "$work" && "$build/train" $opts "$path" "$out/$name.model" > "$out/$name.out" 2> "$out/$name.err"; echo "status $?" >> "$out/$name.out")
  sed -i -E '/time = /d' "$out/$name.out"
}
for r in "${runs[@]}"; do
  IFS='|' read -r name file opts <<< "$r"
  run_train "$name" "$file" "$opts"
done
# Continued models, checkpoints and resumes.
(cd "$work" && "$build/train" -epochs 3 "$data/a8a" m0 > /dev/null 2>&1 &&
  "$build/train" -epochs 2 -init m0 "$data/a8a" "$out/init_dual.model" > "$out/init_dual.out" 2>&1
  "$build/train" -solver sgd -epochs 2 -model_format header "$data/a8a" s0 > /dev/null 2>&1 &&
  "$build/train" -solver sgd -epochs 1 -init s0 "$data/a8a" "$out/init_sgd.model" > "$out/init_sgd.out" 2>&1
  "$build/train" -checkpoint ck -epochs 12 -checkpoint_every 5 "$work/a8a3" "$out/ck_full.model" > "$out/ck_full.out" 2>&1
  "$build/train" -resume ck -epochs 12 "$work/a8a3" "$out/ck_resumed.model" > "$out/ck_resumed.out" 2>&1
  "$build/train" -solver sgd -checkpoint cks -epochs 4 "$work/a8a3" "$out/cks_full.model" > "$out/cks_full.out" 2>&1
  "$build/train" -solver sgd -resume cks -epochs 4 "$work/a8a3" "$out/cks_resumed.model" > "$out/cks_resumed.out" 2>&1
  "$build/train" -experiments "$(dirname "$build")/samples/step_rules.txt" -test "$data/a9a.t" "$data/a8a" > "$out/experiments.out" 2>&1
  "$build/train" -trace tr.tsv -iters 3000 "$data/a8a" "$out/trace.model" > /dev/null 2>&1 && cut -f1,3- tr.tsv > "$out/trace.tsv"
  "$build/predict" "$data/a9a.t" "$out/dual_a8a.model" "$out/predict.txt" > "$out/predict.out" 2>&1
  "$build/predict" "$data/a9a.t" "$out/dual_a8a3.model" "$out/predict3.txt" > "$out/predict3.out" 2>&1
  "$build/test_objective" -lambda 0.0001 "$data/a8a" "$out/sgd_last.model" > "$out/test_objective.out" 2>&1
  "$build/convert" "$out/dual_a8a.model" "$out/convert.model" > "$out/convert.out" 2>&1
) 
sed -i -E -e '/time = /d' -e "s#$build/##g" "$out"/*.out "$out"/*.err
echo "exactness grid: $(ls "$out" | wc -l) files in $out"
