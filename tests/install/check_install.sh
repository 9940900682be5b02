#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two programs against
# it, through the CMake package and through pkg-config: the README's C++
# example, which must write the same model file as the installed train, and
# a program that calls the contract's long-list functions through their
# header alone, built with the compiler that built the library. Only the
# public headers are installed (the list below), each builds on its own from
# the installed tree, and <brisvel/brisvel.h> does not bring in the contract.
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
"$prefix/bin/brisvel-train" --version | grep '^brisvel ' >/dev/null
# The plot tool, which runs from its place without matplotlib as far as -h.
[ -x "$prefix/bin/brisvel-plot-traces" ] || { echo "missing brisvel-plot-traces"; exit 1; }
"$prefix/bin/brisvel-plot-traces" -h | grep '^Plots traces' >/dev/null
# The launcher of train_mpi, where MPI is installed.
if [ -x "$build/train_mpi" ]; then
  "$prefix/bin/brisvel-train-mpi-job" -h | grep '^Usage: brisvel-train-mpi-job' >/dev/null
fi
# Every file under include/, one a line: the public headers and nothing of
# the inside. A header that the public ones come to include is installed
# with them; it belongs here only if it belongs to the public API.
expected="brisvel/brisvel.h
brisvel/data/WeightVector.h
brisvel/data/brisvel_error.h
brisvel/data/index_value_pair.h
brisvel/data/model.h
brisvel/data/formats/model_file.h
brisvel/data/simple_sparse_vec_hash.h
brisvel/options/train_params.h
brisvel/options/train_results.h
brisvel/training/brisvel_optimize.h
brisvel/training/experiment_params.h"
expected=$(echo "$expected" | LC_ALL=C sort)
headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$headers" != "$expected" ]; then
  echo "installed headers differ from the list expected (< installed, > expected):"
  diff <(echo "$headers") <(echo "$expected") | grep '^[<>]'
  exit 1
fi

# The include directories that the CMake package and pkg-config give.
includes=(-I"$prefix/include" -I"$prefix/include/brisvel")
for header in $headers; do
  echo "#include <$header>" |
    "$compiler" -std=c++17 -Wall -Wextra -Werror -fsyntax-only \
      "${includes[@]}" -x c++ - ||
    { echo "$header does not build on its own"; exit 1; }
done
probe=$source/tests/install/contract_apart.cc
"$compiler" -std=c++17 -fsyntax-only "${includes[@]}" \
  -DBRISVEL_WITH_CONTRACT "$probe"
if "$compiler" -std=c++17 -fsyntax-only "${includes[@]}" "$probe" \
  2>"$work/apart.log"; then
  echo "brisvel/brisvel.h declares the contract's names"
  exit 1
fi
names=$(sed -n 's/^using ::\([A-Za-z_]*\);$/\1/p' "$probe")
[ -n "$names" ] || { echo "no names in $probe"; exit 1; }
for name in $names; do
  grep -qw "$name" "$work/apart.log" ||
    { echo "brisvel/brisvel.h declares the contract's $name"; exit 1; }
done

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
