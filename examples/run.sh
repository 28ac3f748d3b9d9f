#!/usr/bin/env bash
# Runs the example of each program in a scratch folder: run/tilmar and
# run/bexlo below the project root.  Usage: examples/run.sh [build-folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

run_one() {   # program, parameter files...
  local prog=$1; shift
  local dir="$root/run/$prog"
  mkdir -p "$dir"
  for f in "$@"; do
    if [ ! -f "$root/examples/$prog/$f" ]; then
      echo "examples/$prog/$f is not there yet: $prog is not run"
      return 0
    fi
    cp "$root/examples/$prog/$f" "$dir/"
  done
  echo "== running $prog in $dir"
  (cd "$dir" && "$build/$prog/$prog" > console.txt)
  echo "== $prog done: outputs in $dir (console output in console.txt)"
}

run_one tilmar tilmard.c tilmarpd.c
run_one bexlo bexlod.c
