#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time from the seed corpus. New inputs go to a working corpus in the build
# folder, so the committed seeds stay as they are. A finding (crash-*,
# leak-*, timeout-*) makes the script fail; turn it into a test case.
#   run_fuzz.sh <build-folder> <seconds-per-target>
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-fuzz}
seconds=${2:-60}

bash scripts/install-deps.sh clang

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DBRISVEL_FUZZ=ON -DBRISVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_data_reader fuzz_model_loader \
  fuzz_options fuzz_params fuzz_reader_differential

passed=0
failed=0
for target in data_reader:data model_loader:model options:options params:params \
    reader_differential:data; do
  name=fuzz_${target%%:*}
  seeds=tests/fuzz/corpus/${target##*:}
  work="$build/corpus/${target##*:}"
  mkdir -p "$work" "$build/findings"
  echo "== $name for ${seconds}s"
  if ! "$build/$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$work" "$seeds" \
      >"$build/$name.log" 2>&1; then
    echo "$name found a failure; see $build/$name.log and $build/findings"
    tail -n 30 "$build/$name.log"
    failed=$((failed + 1))
  else
    grep -E "^stat::number_of_executed_units|^Done" "$build/$name.log" || true
    passed=$((passed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
