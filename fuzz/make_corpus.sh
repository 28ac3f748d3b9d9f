#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets, fuzz/corpus/tilmar/ and
# fuzz/corpus/bexlo/, from the example parameter files and a few variants of
# them: some accepted (other code shapes, a short optimiser file), some
# refused early (short, so that the fuzzer spends time on the scalar
# entries).  A tilmar input is the main file, the separator line
# "\n--tilmarpd.c--\n" and the optimiser file.
# Usage: fuzz/make_corpus.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rm -rf "$here/corpus/tilmar" "$here/corpus/bexlo"
mkdir -p "$here/corpus/tilmar" "$here/corpus/bexlo"

# A second code for tilmar: two information and two check branches, tap
# counts varied (jcheck), class-1 marks (bnd1 > nk), concatenation on.
cat >"$work/wide.json" <<'EOF'
{
  "title": "rate 2/4 test code, counts varied",
  "nk": 2,
  "nr": 2,
  "taps": [[0, 0, [0, 3, 8]], [0, 1, [0, 5]], [1, 0, [1, 6, 13]], [1, 1, [0, 2, 9, 14]]],
  "massJw": [[1, 1, 3]],
  "jarr": [[0, 1, 2], [1, 1, 4]],
  "decp": [20, 40, 60, 80],
  "weights": [1, 2, 1, 1],
  "margins": [2, 1, 0, 0],
  "nzp": {"1": 1, "3001": 1},
  "nstep": 2,
  "inmst": 5,
  "controln": 4,
  "params": {"ndkdd": 5000, "itert": 4, "shirdiap": 3, "jcheck": 1, "mincheck": 1,
             "bnd1": 3, "NQ": 4, "mbmod": 1, "md2l": 10}
}
EOF
python3 "$root/tools/tilmar_params.py" "$work/wide.json" "$work/wide"

python3 - "$root" "$work" "$here/corpus" <<'EOF'
import re
import sys

root, work, out = sys.argv[1:4]
sep = "\n--tilmarpd.c--\n"

def read(path):
    with open(path, encoding="ascii") as f:
        return f.read()

def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)

def sub(text, key, value):
    # replaces the value of the first "key=..." entry
    new, n = re.subn(r"(?<![\w(])(" + re.escape(key) + r"=)\S*", r"\g<1>" + value, text, count=1)
    assert n == 1, key
    return new

ex_main = read(f"{root}/examples/tilmar/tilmard.c")
ex_dp = read(f"{root}/examples/tilmar/tilmarpd.c")
wide_main = read(f"{work}/wide/tilmard.c")
wide_dp = read(f"{work}/wide/tilmarpd.c")

t = f"{out}/tilmar"
write(f"{t}/example", ex_main + sep + ex_dp)
# the optimiser file ends inside kdp: accepted with a warning
write(f"{t}/wide_short_dp", wide_main + sep + "\n".join(wide_dp.split("\n")[:5]) + "\n")
# the optimiser file ends after nzp, without controln
write(f"{t}/example_no_controln", ex_main + sep + ex_dp[: ex_dp.rindex("controln=")])
# the scalars only (the file ends at decp), and refused scalars
scalars = ex_main[: ex_main.index("decp=")]
dp_head = "nstep=1\ninmst=0\n"
write(f"{t}/scalars_only", scalars + sep + dp_head)
write(f"{t}/nq_not_power_of_two", sub(scalars, "NQ", "6") + sep + dp_head)
write(f"{t}/nk_out_of_range", re.sub(r"nk=1 nr=1", "nk=41 nr=1", scalars) + sep + dp_head)
write(f"{t}/kst_beyond_32_bits", sub(scalars, "kst", "4294967296") + sep + dp_head)
long_title = "x" * 90
write(f"{t}/title_too_long", re.sub(r"\n.*\n", "\n" + long_title + "\n", scalars, count=1) + sep)

# complete main files that the checks after the reading refuse (the
# optimiser file holds its two scalars only, which is accepted)
taps = "6 0 1 4 10 12 17 "
assert ex_main.count(taps) == 1
write(f"{t}/ndlt_beyond_kdp", sub(ex_main, "ndlt", "1600") + sep + dp_head)
write(f"{t}/decp_negative", ex_main.replace("decp=\n18 ", "decp=\n-18 ", 1) + sep + dp_head)
write(f"{t}/decp_beyond_window", ex_main.replace("decp=\n18 ", "decp=\n237000 ", 1) + sep + dp_head)
# one tap counted in the code length, the start count (massJw) switching on
# a second one far beyond it
one_tap = ex_main.replace(taps, "1 0 230000 4 10 12 17 ").replace("\n0\n6\nlimmart=", "\n0\n2\nlimmart=")
write(f"{t}/tap_beyond_window", one_tap + sep + dp_head)
write(f"{t}/md2l_beyond_window", sub(sub(ex_main, "mbmod", "1"), "md2l", "238000") + sep + dp_head)

ex_b = read(f"{root}/examples/bexlo/bexlod.c")
b = f"{out}/bexlo"
write(f"{b}/example", ex_b)
four = sub(sub(ex_b, "nk", "4"), "nr", "4")
head, taps = four.split("\n5 0 7 33 90 112 \n", 1)
four = head + "\n5 0 7 33 90 112 \n" + taps.replace("0 0 0 0 0 0 \n", "5 1 2 4 8 16 \n", 6)
write(f"{b}/four_by_four", sub(sub(four, "AN", "-3.5"), "nnmod", "-1"))
write(f"{b}/an_not_a_number", sub(ex_b, "AN", "nan"))
write(f"{b}/iterat_out_of_range", sub(ex_b, "iterat", "20"))
write(f"{b}/negative_delay", ex_b.replace("5 0 7 33 90 112", "5 0 7 -33 90 112"))
write(f"{b}/ends_in_nmst", ex_b[: ex_b.index("nwwb=")])
EOF
du -sh "$here/corpus/tilmar" "$here/corpus/bexlo"
