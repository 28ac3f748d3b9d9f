#!/usr/bin/env bash
# Builds the fuzz targets of the parameter-file readers with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz/ and runs each
# target for SECONDS (default 60) on a copy of its seed corpus, so the corpus
# in the repository does not grow.  Exits non-zero when a target finds
# something: a crash, a sanitizer report, an exception other than the
# readers' param_error, a leak, a hang (10 s on one input) or memory beyond
# the limit.  The inputs that show it are kept in
# build-fuzz/run/TARGET/artifacts/.
#
# Usage: fuzz/run.sh [SECONDS]
# Environment: MTD_FUZZ_BUILD (build folder, default build-fuzz),
# CXX (the clang++ to use, default clang++-14 or clang++).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
build="${MTD_FUZZ_BUILD:-$root/build-fuzz}"

if [ -z "${CXX:-}" ]; then
  if command -v clang++-14 >/dev/null 2>&1; then CXX=clang++-14; else CXX=clang++; fi
fi
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2

# The seed corpus once through each target first: a finding there is a
# regression on a known input.
ctest --test-dir "$build" --output-on-failure

# Strict mode (MTD_FUZZ_STRICT=1): a file the readers accept but the run's
# own check refuses counts as a finding.  bexlo's reader checks everything
# its simulation checks.  tilmar's reader leaves the step count against the
# 32-bit run counters (ndkdd x (nk + nr)) to the pass, which refuses such a
# run after the output files are open, so tilmar runs without it.
status=0
for target in tilmar bexlo; do
  case "$target" in
    tilmar) strict=0 max_len=131072 ;;
    bexlo) strict=1 max_len=4096 ;;
  esac
  work="$build/run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$here/corpus/$target/"* "$work/corpus/"
  echo "== fuzzing $target for $seconds s"
  set +e
  MTD_FUZZ_STRICT="$strict" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/${target}_params_fuzz" "$work/corpus" \
      -dict="$here/$target.dict" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
      >"$work/log" 2>&1
  rc=$?
  set -e
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$work/log" || true
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "fuzz: $target: a finding (exit status $rc); the log is $work/log"
    grep -E 'ERROR|SUMMARY|finding|runtime error|==[0-9]+==' "$work/log" | head -20 || true
    ls -l "$work/artifacts"
    status=1
  fi
done
exit "$status"
