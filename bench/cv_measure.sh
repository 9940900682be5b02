#!/bin/sh
# Cross-validation's figures (docs/performance.md): the whole process of
# train -cv 5 over the 16 lambdas 1e-2 ... 1e-7 and over the automatic path,
# three alternating rounds; the rounds of the walk against the trainings
# from zero; and the a9a.t accuracy of the lambda chosen on a8a against the
# best of the grid.
#   bench/cv_measure.sh BUILD DATA-DIR
set -e
build=$1
data=$2
grid=1e-2,5e-3,2e-3,1e-3,5e-4,2e-4,1e-4,5e-5,2e-5,1e-5,5e-6,2e-6,1e-6,5e-7,2e-7,1e-7
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
uptime
for round in 1 2 3; do
  for set in a8a w8a; do
    for lambdas in $grid auto; do
      start=$(date +%s.%N)
      OMP_NUM_THREADS=4 "$build/train" -cv 5 -lambda "$lambdas" \
        "$data/$set" "$out/m" >"$out/t" 2>/dev/null
      end=$(date +%s.%N)
      printf 'round %s\t%s\t%s\t%.3f s\n' "$round" "$set" \
        "$( [ "$lambdas" = auto ] && echo auto || echo grid)" \
        "$(echo "$end - $start" | bc)"
    done
  done
done
uptime
for set in a8a w8a; do
  echo "$set walks:"
  OMP_NUM_THREADS=4 "$build/cv_path_rounds" "$data/$set" 5 "$grid"
done
best=$(OMP_NUM_THREADS=4 "$build/train" -cv 5 -lambda "$grid" "$data/a8a" \
  "$out/m" 2>/dev/null | sed -n 's/^best lambda = //p')
echo "a8a chosen lambda $best"
for lambda in $(echo "$grid" | tr , ' '); do
  "$build/train" -q -lambda "$lambda" "$data/a8a" "$out/m" 2>/dev/null
  printf '%s\t%s\n' "$lambda" \
    "$("$build/predict" "$data/a9a.t" "$out/m" "$out/p")"
done
