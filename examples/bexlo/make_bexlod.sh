#!/usr/bin/env sh
# Writes examples/bexlo/bexlod.c: a rate-1/2 self-orthogonal code with the
# five taps 0 7 33 90 112 (all ten differences distinct), ten decoder
# iterations with thresholds falling from 8 to 0 and the own symbol weighted
# 2, at 2.5 dB, with the quantiser step scanned over three variants, on
# 1,000,000 decoded rows of random information.
# Usage: examples/bexlo/make_bexlod.sh [output file]
root="$(cd "$(dirname "$0")/../.." && pwd)" || exit 1
exec python3 "$root/tools/bexlo_params.py" --out "${1:-$root/examples/bexlo/bexlod.c}" \
  --code 1 --kst 1234 --kst1 4321 --infind 3 --ndkdd 1000000 \
  --iterat 10 --an 2.5 --nnmod 2 --poly 0 0 0 7 33 90 112 \
  --threshold 8 --own-weight 2
