#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small program
# against it twice, through the CMake package and through pkg-config.
# The consumer is built with the compiler that built the library, whose
# OpenMP runtime the library needs.
#   check_install.sh <build-dir> <source-dir> <c++-compiler>
set -euo pipefail
build=$1
source=$2
compiler=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for tool in brisvel-train brisvel-predict brisvel-test-objective; do
  [ -x "$prefix/bin/$tool" ] || { echo "missing $tool"; exit 1; }
done
"$prefix/bin/brisvel-train" --version | grep -q '^brisvel '

cmake -S "$source/tests/install/consumer" -B "$work/cmake-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

if command -v pkg-config >/dev/null; then
  # shellcheck disable=SC2046
  "$compiler" -std=c++17 "$source/tests/install/consumer/consumer.cc" \
    $(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name brisvel.pc)")" pkg-config --cflags --libs brisvel) \
    -o "$work/pkg-consumer"
  "$work/pkg-consumer"
fi
echo "installed and consumed"
