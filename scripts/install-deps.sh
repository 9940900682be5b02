#!/usr/bin/env bash
# Installs, from Debian's packages, what the build and the tests need and a
# machine lacks. `make test` and CI both run it; nothing is installed that is
# already there.
#
#   scripts/install-deps.sh [group ...]     (default: build test)
#
# Groups:
#   build    cmake, g++, make, pkg-config, and the libraries of the
#            compressed inputs (zlib, libbz2, liblzma, libzstd)  (required)
#   test     GoogleTest                           (required for the tests)
#   python   numpy, scipy, scikit-learn, pytest, pybind11 and matplotlib (for
#            tools/plot_traces) for /usr/bin/python3
#   mpi      Open MPI
#   clang    clang with its sanitizer and fuzzer runtimes, and clang-format (CI's second build,
#            the fuzz targets and make format-check)
#   bench    Google Benchmark, liblinear-tools, gnuplot, GNU time
#
# A required group that cannot be installed ends the script with status 1;
# an optional one (python, mpi, clang, bench) is reported and skipped, and
# the parts that need it are not built.
set -uo pipefail

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build test)

packages_of() {
  case "$1" in
    build) echo cmake g++ make pkg-config zlib1g-dev libbz2-dev liblzma-dev \
      libzstd-dev ;;
    test) echo libgtest-dev libgmock-dev ;;
    python) echo python3-numpy python3-scipy python3-sklearn python3-pytest \
      pybind11-dev python3-pybind11 python3-venv python3-pip \
      python3-matplotlib ;;
    mpi) echo libopenmpi-dev openmpi-bin ;;
    clang) echo clang clang-format libclang-rt-14-dev ;;
    bench) echo libbenchmark-dev liblinear-tools gnuplot-nox time ;;
    *) echo "install-deps: unknown group $1" >&2; return 1 ;;
  esac
}

missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q "install ok installed" || echo "$package"
  done
}

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
updated=0
install() {
  if ! command -v apt-get >/dev/null; then
    echo "install-deps: no apt-get here; install these yourself: $*" >&2
    return 1
  fi
  if [ "$updated" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq || return 1
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$@" \
    >/dev/null
}

status=0
for group in "${groups[@]}"; do
  packages=$(packages_of "$group") || exit 1
  # shellcheck disable=SC2086
  missing=$(missing_of $packages | tr '\n' ' ')
  [ -n "${missing// /}" ] || continue
  echo "install-deps: $group needs $missing" >&2
  # shellcheck disable=SC2086
  if ! install $missing; then
    case "$group" in
      build | test)
        echo "install-deps: could not install $missing" >&2
        status=1 ;;
      *) echo "install-deps: $group skipped: could not install $missing" >&2 ;;
    esac
  fi
done
exit "$status"
