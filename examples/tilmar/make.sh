#!/usr/bin/env bash
# Writes the example parameter files of tilmar ("tilmard.c", "tilmarpd.c")
# from their short description rate_half.json.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python3 "$here/../../tools/tilmar_params.py" "$here/rate_half.json" "$here"
