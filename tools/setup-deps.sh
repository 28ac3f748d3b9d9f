#!/usr/bin/env bash
# Installs the Debian packages this project needs and the machine lacks;
# installs nothing when everything is there (run it as often as you like).
#
#   tools/setup-deps.sh            build the programs, run the examples, plot
#   tools/setup-deps.sh --tests    also what the tests need (the MPI engine)
#   tools/setup-deps.sh --fuzz     also clang and lld for fuzz/run.sh
#
# The options combine. Not root: apt-get runs under sudo.
set -euo pipefail

tests=0
fuzz=0
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1 ;;
    --fuzz) fuzz=1 ;;
    -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "setup-deps.sh: unknown option '$arg' (known: --tests, --fuzz)" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

need=()
want() { installed "$1" || need+=("$1"); }

# Building and the examples: compiler, CMake, make, GoogleTest (the build
# configures the tests too), Python for the tools, gnuplot for the plots.
command -v g++ >/dev/null 2>&1 || want g++
command -v cmake >/dev/null 2>&1 || want cmake
command -v make >/dev/null 2>&1 || want make
[ -x /usr/bin/python3 ] || want python3
want libgtest-dev
command -v gnuplot >/dev/null 2>&1 || want gnuplot-nox
if [ "$tests" = 1 ]; then
  # The sweep tool's MPI engine: Debian's OpenMPI and the mpi4py of /usr/bin/python3.
  want openmpi-bin
  want python3-mpi4py
fi
if [ "$fuzz" = 1 ]; then
  # The fuzz targets: clang, its fuzzer runtime and lld.
  command -v clang++-14 >/dev/null 2>&1 || want clang-14
  want libclang-rt-14-dev
  command -v ld.lld-14 >/dev/null 2>&1 || command -v ld.lld >/dev/null 2>&1 || want lld-14
fi

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup-deps.sh: not root and no sudo: as root, run apt-get install ${need[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "setup-deps.sh: installing ${need[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
