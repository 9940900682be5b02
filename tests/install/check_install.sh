#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two programs against
# it, through the CMake package and through pkg-config: the README's C++
# example, which must write the same model file as the installed train, and
# a program that calls the contract's long-list functions, built with the
# compiler that built the library. Only the public headers are installed.
#   check_install.sh <build-dir> <source-dir> <c++-compiler>
set -euo pipefail
build=$1
source=$2
compiler=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for tool in brisvel-train brisvel-predict brisvel-test-objective brisvel-convert; do
  [ -x "$prefix/bin/$tool" ] || { echo "missing $tool"; exit 1; }
done
"$prefix/bin/brisvel-train" --version | grep -q '^brisvel '
headers=$(cd "$prefix/include" && find . -name '*.h' | sort | tr '\n' ' ')
expected="./brisvel/brisvel.h ./brisvel/data/WeightVector.h ./brisvel/data/brisvel_error.h ./brisvel/data/model.h ./brisvel/data/model_file.h ./brisvel/data/simple_sparse_vec_hash.h ./brisvel/options/train_params.h ./brisvel/options/train_results.h ./brisvel/training/brisvel_optimize.h "
[ "$headers" = "$expected" ] || { echo "installed headers: $headers"; exit 1; }

# The README's example: the fenced block after its marker line.
consumer=$work/consumer
cp -r "$source/tests/install/consumer" "$consumer"
awk '/<!-- the install test builds and runs this example -->/ { found = 1; next }
     found && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source/README.md" >"$consumer/example.cc"
[ -s "$consumer/example.cc" ] || { echo "no example in the README"; exit 1; }

cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"
data=$source/samples/train.txt
"$prefix/bin/brisvel-train" -q -lambda 0.0001 "$data" "$work/train.model"
"$work/cmake-build/example" "$data" "$work/example.model" >/dev/null
cmp "$work/train.model" "$work/example.model"

if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name brisvel.pc)")" \
    pkg-config --cflags --libs brisvel)
  for program in consumer example; do
    # shellcheck disable=SC2086
    "$compiler" -std=c++17 "$consumer/$program.cc" $flags -o "$work/pkg-$program"
  done
  "$work/pkg-consumer"
  "$work/pkg-example" "$data" "$work/pkg.model" >/dev/null
  cmp "$work/train.model" "$work/pkg.model"
fi
echo "installed and consumed"
