#!/usr/bin/env bash
# Measures, in one run, the speed of both programs against IT++'s Viterbi
# decoder, the generator's fast form against its round-by-round form and the
# peak resident memory of bexlo, and prints a Markdown table with the ratios.
#
# Usage: bench/run.sh [build-folder]   (default: build below the project root)
#
# Installs IT++ (Debian's libitpp-dev) when it is missing.  Every whole-program
# figure is the median of three runs (seven for tilmar, whose runs are short);
# the parameter files are written by the tools in tools/ into a scratch
# folder, removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs=3

say() { echo "== $*" >&2; }

# --- IT++ and /usr/bin/time ------------------------------------------------
need=()
[ -f /usr/include/itpp/itcomm.h ] || need+=(libitpp-dev)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  say "installing ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

# --- build -----------------------------------------------------------------
say "building in $build"
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target tilmar bexlo gen_bench bexlo_bench itpp_peer tilmar_read_bench tilmar_stage_bench >/dev/null
build="$(cd "$build" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The processor time (user + system, seconds) of this shell's finished
# children so far, from bash's `times` (milliseconds), written to file $1.
children_cpu() {
  times >"$1"
}
cpu_of() {   # the seconds in a file of children_cpu
  awk 'NR == 2 {
    n = 0
    for (f = 1; f <= 2; ++f) { split($f, p, "m"); sub("s", "", p[2]); n += p[1] * 60 + p[2] }
    printf "%.6f", n
  }' "$1"
}

# Runs a program in folder $1 (stdin empty) and appends "seconds peak-KiB"
# to $1/times: its processor time (user + system, from bash's `times`: the
# machine is shared, and a busy neighbour costs wall time, not processor
# time), the peak from /usr/bin/time.
timed_run() {
  local dir=$1 prog=$2
  children_cpu "$dir/cpu0"
  (cd "$dir" && /usr/bin/time -f "%M" -o peak "$prog" </dev/null >console.txt)
  children_cpu "$dir/cpu1"
  echo "$(awk -v a="$(cpu_of "$dir/cpu0")" -v b="$(cpu_of "$dir/cpu1")" 'BEGIN {printf "%.6f", b - a}') $(tail -1 "$dir/peak")" >>"$dir/times"
}

# --- bexlo -----------------------------------------------------------------
bexlo_params() {   # folder, then options of tools/bexlo_params.py
  local dir=$1; shift
  mkdir -p "$dir"
  python3 "$root/tools/bexlo_params.py" --out "$dir/bexlod.c" --kst 1234 --kst1 4321 \
    --infind 3 --an 2.5 --nnmod -1 "$@" >/dev/null
}

# Replaces the decision delays of a bexlo file: the 20 values given.
set_decp() {
  python3 - "$@" <<'EOF'
import re, sys
path, values = sys.argv[1], sys.argv[2:]
text = open(path).read()
text = re.sub(r"decp=[ 0-9]*\n", "decp= " + " ".join(values) + " \n", text, count=1)
with open(path, "w") as f:
    f.write(text)
EOF
}

# Decoder time in ms of the last bexlo run in $1 (its transcript's "time work").
bexlo_decode_ms() {
  grep -a -o 'time work= -=-=-=-=-=[0-9]*' "$1/bexlot.c" | grep -o '[0-9]*$'
}

bexlo_rows=14000000

# A bexlo workload of bench/workloads/NAME.bexlo into folder DIR: the
# tool's options (line "options:"), then the decision delays (line "decp:",
# when the file has one).
bexlo_workload() {   # name, folder
  local file="$root/bench/workloads/$1.bexlo" dir=$2
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  python3 "$root/tools/bexlo_params.py" --out "$dir/bexlod.c" $(sed -n 's/^options://p' "$file") >/dev/null
  local decp
  decp=$(sed -n 's/^decp://p' "$file")
  [ -z "$decp" ] || set_decp "$dir/bexlod.c" $decp
}

say "bexlo reference: rate 1/2, 5 taps, 10 iterations, delays 120 apart, AN 2.5"
bexlo_workload bexlo_ref "$work/bref"
say "bexlo general: nk 2, nr 2, uneven delay gaps above the longest tap, own weight 2"
bexlo_workload bexlo_general "$work/bgen22"
say "bexlo nk 2, nr 1, uneven delays, own weight 3"
bexlo_params "$work/bgen" --ndkdd $bexlo_rows --iterat 10 --nk 2 --nr 1 --own-weight 3 \
  --poly 0 0 0 7 33 90 112 --poly 1 0 0 3 4 16 18
set_decp "$work/bgen/bexlod.c" 0 120 250 365 500 620 760 880 1010 1140 1280 1400 1530 1650 \
  1790 1910 2040 2160 2290 2410
say "bexlo 4 + 4 branches (memory)"
bexlo_workload bexlo_44 "$work/b44"

declare -A bexlo_mbps bexlo_kib
for w in bref bgen22 bgen; do
  rates=""
  for n in $(seq $runs); do
    timed_run "$work/$w" "$build/bexlo/bexlo"
    rates+="$(bexlo_decode_ms "$work/$w")"$'\n'
  done
  nk=1; [ $w != bref ] && nk=2
  ms=$(printf '%s' "$rates" | median)
  bexlo_mbps[$w]=$(awk -v r=$bexlo_rows -v k=$nk -v ms="$ms" 'BEGIN {printf "%.2f", r * k / (ms / 1000) / 1e6}')
  bexlo_kib[$w]=$(awk '{print $2}' "$work/$w/times" | median)
done
timed_run "$work/b44" "$build/bexlo/bexlo"
bexlo_kib[b44]=$(awk '{print $2}' "$work/b44/times")
# The decoder alone, the fastest of five decodings of the same planes, with
# each instruction set (bench/bexlo_bench.cpp).
for w in bref bgen22; do
  (cd "$work/$w" && "$build/bench/bexlo_bench" 5 >bench.txt)
done
bexlo_alone() { awk -v s="$2" '$1 == "decoder" && $2 == s {print $4}' "$work/$1/bench.txt"; }

# --- tilmar ----------------------------------------------------------------
# Every tilmar run starts with a pass at 260 per mille.  A workload runs its
# passes at 260 and 30 per mille; the same workload with nnppend raised
# above 30 runs the first pass alone, so the difference of the two times is
# the pass at 30 per mille (the error rate of IT++'s BSC) without the start
# and the first pass.  The two run in turn and the difference is taken pair
# by pair (the machine's speed drifts); the median is reported.
declare -A tilmar_ns
tilmar_runs=7
for w in tilmar_ref tilmar_general tilmar_q16; do
  say "$w"
  mkdir -p "$work/$w" "$work/$w.one"
  python3 "$root/tools/tilmar_params.py" "$root/bench/workloads/$w.json" "$work/$w" >/dev/null
  python3 - "$root/bench/workloads/$w.json" "$work/$w.one.json" <<'EOF2'
import json, sys
d = json.load(open(sys.argv[1]))
d["params"]["nnppend"] = 260 - d["params"]["nnppmin"] + 1
json.dump(d, open(sys.argv[2], "w"))
EOF2
  python3 "$root/tools/tilmar_params.py" "$work/$w.one.json" "$work/$w.one" >/dev/null
  for n in $(seq $tilmar_runs); do
    timed_run "$work/$w" "$build/tilmar/tilmar"
    timed_run "$work/$w.one" "$build/tilmar/tilmar"
  done
  passes=$(grep -c 'new!!->' "$work/$w/graft.c" || true)   # the last run's passes
  one=$(grep -c 'new!!->' "$work/$w.one/graft.c" || true)
  [ "$passes" -eq 2 ] && [ "$one" -eq 1 ] || { echo "tilmar $w: expected 2 and 1 passes, got $passes and $one" >&2; exit 1; }
  symbols=$(python3 -c "import json; d = json.load(open('$root/bench/workloads/$w.json')); print(d['params']['ndkdd'] * d['nk'])")
  s=$(awk '{print $1}' "$work/$w/times" | median)
  pass=$(paste -d ' ' "$work/$w/times" "$work/$w.one/times" | awk '{print $1 - $3}' | median)
  tilmar_ns[$w]=$(awk -v s="$s" -v n="$symbols" -v p="$passes" 'BEGIN {printf "%.0f", s * 1e9 / (n * p)}')
  tilmar_ns[$w.pass]=$(awk -v s="$pass" -v n="$symbols" 'BEGIN {printf "%.0f", s * 1e9 / n}')
  tilmar_ns[$w.passes]=$passes
  tilmar_ns[$w.read]=$(cd "$work/$w" && "$build/bench/tilmar_read_bench" 21 | awk '{print $2}')
done

# Each stage of the fast step loop alone on the binary workload, at 30 per
# mille (bench/tilmar_stage_bench.cpp).
say "tilmar stages"
(cd "$work/tilmar_ref" && "$build/bench/tilmar_stage_bench" 1000000 30 5 >stages.txt)

# --- IT++ ------------------------------------------------------------------
say "IT++ soft Viterbi, $bexlo_rows bits"
soft=$(for n in $(seq $runs); do "$build/bench/itpp_peer" soft $bexlo_rows | awk '{print $2 / $3 / 1e6}'; done | median)
say "IT++ hard chain, 2,000,000 bits"
hard=$(for n in $(seq $runs); do "$build/bench/itpp_peer" hard 2000000 | awk '{print $3 * 1e9 / $2}'; done | median)

# --- generator -------------------------------------------------------------
say "generator"
"$build/bench/gen_bench" 32 >"$work/gen.txt"
best=$(awk '$2 == "best" {print $3}' "$work/gen.txt")
gen_ns() { awk -v r=$1 -v f=$2 '$1 == "gen" && $2 == r && $3 == f {print $4}' "$work/gen.txt"; }

# --- table -----------------------------------------------------------------
model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
cpus=$(nproc)
echo
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $model ($cpus cores, one used), g++ $(g++ -dumpversion), release build (-O2); median of $runs runs ($tilmar_runs for tilmar)."
echo
echo "| measure | ours | peer | ratio |"
echo "|---|---|---|---|"
awk -v o="${bexlo_mbps[bref]}" -v p="$soft" 'BEGIN {printf "| bexlo decoder, rate 1/2, 5 taps, 10 iterations, AN 2.5 dB (information bits/s) | %.2f Mbit/s | IT++ soft Viterbi K=7, 16 levels: %.2f Mbit/s | %.2f x |\n", o, p, o / p}'
awk -v o="${bexlo_mbps[bgen22]}" -v p="$soft" 'BEGIN {printf "| bexlo decoder, nk=2 nr=2, 5 taps a pair, uneven delay gaps above the longest tap, own weight 2 | %.2f Mbit/s | IT++ soft Viterbi: %.2f Mbit/s | %.2f x |\n", o, p, o / p}'
awk -v o="${bexlo_mbps[bgen]}" -v p="$soft" 'BEGIN {printf "| bexlo decoder, nk=2 nr=1, uneven delays, own weight 3 | %.2f Mbit/s | IT++ soft Viterbi: %.2f Mbit/s | %.2f x |\n", o, p, o / p}'
for w in bref bgen22; do
  name="rate 1/2 reference"; [ $w = bgen22 ] && name="nk=2 nr=2 general"
  best=$(awk '$1 == "decoder" {s = $2} END {print s}' "$work/$w/bench.txt")
  awk -v o="$(bexlo_alone $w "$best")" -v p="$soft" -v n="$name" -v b="$best" -v g="$(bexlo_alone $w plain)" 'BEGIN {printf "| bexlo decoder alone, %s, %s (fastest of 5; general form: %.1f Mbit/s) | %.2f Mbit/s | IT++ soft Viterbi: %.2f Mbit/s | %.2f x |\n", n, b, g, o, p, o / p}'
done
awk -v o="${tilmar_ns[tilmar_ref.pass]}" -v p="$hard" 'BEGIN {printf "| tilmar, NQ=2, rate 1/2, 6 taps, 10 iterations: the pass at 30 per mille | %d ns/symbol | IT++ hard chain, BSC p=0.03: %d ns/bit | %.2f x |\n", o, p, p / o}'
awk -v o="${tilmar_ns[tilmar_ref]}" -v p="$hard" -v n="${tilmar_ns[tilmar_ref.passes]}" 'BEGIN {printf "| tilmar, the same: whole program, %d passes (260 and 30 per mille) | %d ns/symbol | IT++ hard chain: %d ns/bit | %.2f x |\n", n, o, p, p / o}'
awk -v o="${tilmar_ns[tilmar_general.pass]}" -v p="$hard" 'BEGIN {printf "| tilmar, NQ=8, nk=2 nr=1, 6 taps a branch, 10 iterations: the pass at 30 per mille | %d ns/symbol | IT++ hard chain: %d ns/bit | %.2f x |\n", o, p, p / o}'
awk -v o="${tilmar_ns[tilmar_general]}" -v p="$hard" -v n="${tilmar_ns[tilmar_general.passes]}" 'BEGIN {printf "| tilmar, the same: whole program, %d passes | %d ns/symbol | IT++ hard chain: %d ns/bit | %.2f x |\n", n, o, p, p / o}'
awk -v o="${tilmar_ns[tilmar_q16.pass]}" -v p="$hard" 'BEGIN {printf "| tilmar, NQ=16, nk=2 nr=1, 6 taps a branch, 10 iterations, uneven delay gaps above the longest tap: the pass at 30 per mille | %d ns/symbol | IT++ hard chain: %d ns/bit | %.2f x |\n", o, p, p / o}'
awk -v o="${tilmar_ns[tilmar_q16]}" -v p="$hard" -v n="${tilmar_ns[tilmar_q16.passes]}" 'BEGIN {printf "| tilmar, the same: whole program, %d passes | %d ns/symbol | IT++ hard chain: %d ns/bit | %.2f x |\n", n, o, p, p / o}'
awk '$1 == "stage" {printf "| tilmar stage alone, NQ=2 rate 1/2 workload at 30 per mille: %s (fastest of 5, 1,000,000 steps) | %.1f ns/step | budget of a 25 ns step: %.1f ns | %.2f of the budget |\n", $2, $3, $5, $3 / $5}' "$work/tilmar_ref/stages.txt"
awk -v o="${tilmar_ns[tilmar_ref.read]}" 'BEGIN {printf "| tilmar, reading both parameter files (rate 1/2 workload, median of 21) | %.2f ms | target 2 ms | %.2f of the target |\n", o, o / 2}'
for r in 6 3; do
  awk -v f="$(gen_ns $r "$best")" -v p="$(gen_ns $r plain)" -v r=$r -v b="$best" 'BEGIN {printf "| generator, %d rounds, fast form (%s) against round by round (ns/step) | %.2f ns | round by round: %.2f ns | %.1f x |\n", r, b, f, p, p / f}'
done
awk -v k="${bexlo_kib[bref]}" 'BEGIN {printf "| bexlo peak resident memory, 1 + 1 branches, 14,000,000 rows | %.0f MB | target 64 MB | %.2f of the target |\n", k / 1024, k / 1024 / 64}'
awk -v k="${bexlo_kib[bgen22]}" 'BEGIN {printf "| bexlo peak resident memory, 2 + 2 branches, 14,000,000 rows | %.0f MB | target 128 MB | %.2f of the target |\n", k / 1024, k / 1024 / 128}'
awk -v k="${bexlo_kib[b44]}" 'BEGIN {printf "| bexlo peak resident memory, 4 + 4 branches, 14,300,000 rows | %.0f MB | target 256 MB | %.2f of the target |\n", k / 1024, k / 1024 / 256}'
echo
echo "Ratios: ours over the peer for speeds, the peer's time over ours for times per bit or step."
