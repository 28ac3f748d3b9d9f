#!/usr/bin/env bash
# Stores the outputs of the examples in examples/<program>/expected/, after a
# deliberate change of the programs' output.  Usage: examples/update_expected.sh [build-folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

store() {   # program, outputs to keep, inputs...
  local prog=$1 keep=$2; shift 2
  mkdir -p "$tmp/$prog"
  for f in "$@"; do cp "$root/examples/$prog/$f" "$tmp/$prog/"; done
  (cd "$tmp/$prog" && "$build/$prog/$prog" < /dev/null > console.txt)
  mkdir -p "$root/examples/$prog/expected"
  for f in console.txt $keep; do cp "$tmp/$prog/$f" "$root/examples/$prog/expected/"; done
  echo "stored examples/$prog/expected: console.txt $keep"
}

store tilmar "tilmart.c graft.c graftt.c" tilmard.c tilmarpd.c
store bexlo "bexlot.c" bexlod.c
