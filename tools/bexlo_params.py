#!/usr/bin/env python3
"""Writes a parameter file "bexlod.c" for bexlo.

The code is a binary self-orthogonal convolutional code given by its
generator polynomials: one --poly I R D1 D2 ... for every pair of information
branch I and check branch R that has taps (at most 5 taps a pair, delays
0..49999).  The script refuses a code that is not self-orthogonal: no symbol
other than the decided one may take part in two of the checks on it.

The decoder schedule is derived from the code: iteration k decides at the
delay (k + 1) * step behind the newest row, with step the largest tap delay
(so each iteration starts on a symbol only after the one before it has
finished every symbol that shares a check with it); the thresholds fall
linearly from --threshold to 0 over the iterations, and the own symbol
weighs --own-weight in every iteration.

With --out FILE it prints "wrote FILE" on standard output once the file is
written.

The file in examples/bexlo/ is made by examples/bexlo/make_bexlod.sh.
"""

import argparse
import sys

MAX_TAPS = 5
MAX_DELAY = 49999
MAX_ROWS = 14300000
LIST_LEN = 20
DEFAULT_TAPS = [0, 7, 33, 90, 112]   # differences 7 33 90 112 26 83 105 57 79 22


def fail(msg):
    sys.stderr.write("bexlo_params.py: " + msg + "\n")
    sys.exit(2)


class HelpFormatter(argparse.ArgumentDefaultsHelpFormatter):
    """Shows "(default: ...)" after every option that has a default."""

    def _get_help_string(self, action):
        if action.default is None:
            return action.help
        return super()._get_help_string(action)


def check_self_orthogonal(polys, nk, nr):
    """polys[(i, r)] = list of delays.  Fails on a pair of checks on one
    symbol that share another symbol."""
    for r in range(nr):
        for i in range(nk):
            own = polys.get((i, r), [])
            for e1 in own:
                for e2 in own:
                    if e1 == e2:
                        continue
                    for j in range(nk):
                        other = polys.get((j, r), [])
                        for x1 in other:
                            for x2 in other:
                                if x1 == x2 or x1 - x2 != e1 - e2:
                                    continue
                                if j == i and x1 == e1:
                                    continue
                                fail("the code is not self-orthogonal: on check branch %d the "
                                     "delay difference %d of branch %d recurs in branch %d"
                                     % (r, e1 - e2, i, j))


def build(args):
    nk, nr = args.nk, args.nr
    if not (1 <= nk <= 4 and 1 <= nr <= 4):
        fail("nk and nr must lie in 1..4")
    polys = {}
    for poly in args.poly or [[0, 0] + DEFAULT_TAPS]:
        if len(poly) < 2:
            fail("--poly needs I R and the delays")
        i, r, delays = poly[0], poly[1], poly[2:]
        if not (0 <= i < nk and 0 <= r < nr):
            fail("--poly %d %d: the pair lies outside nk=%d, nr=%d" % (i, r, nk, nr))
        if (i, r) in polys:
            fail("--poly %d %d given twice" % (i, r))
        if len(delays) > MAX_TAPS:
            fail("--poly %d %d: at most %d taps" % (i, r, MAX_TAPS))
        if len(set(delays)) != len(delays):
            fail("--poly %d %d: a delay is repeated" % (i, r))
        if any(d < 0 or d > MAX_DELAY for d in delays):
            fail("--poly %d %d: delays must lie in 0..%d" % (i, r, MAX_DELAY))
        polys[(i, r)] = sorted(delays)
    check_self_orthogonal(polys, nk, nr)
    if not 0 <= args.iterat <= 19:
        fail("iterat must lie in 0..19")
    if not 0 <= args.ndkdd <= MAX_ROWS:
        fail("ndkdd must lie in 0..%d" % MAX_ROWS)
    if args.nnmod > 19:
        fail("nnmod must be at most 19")
    if args.threshold < 0 or args.own_weight < 0:
        fail("threshold and own weight must not be negative")

    step = max([max(d) for d in polys.values() if d] + [1])
    decp = [0] + [(k + 1) * step for k in range(LIST_LEN - 1)]
    it = max(args.iterat, 1)
    nmst = [args.threshold * (it - 1 - k) // (it - 1) if it > 1 and k < it else 0
            for k in range(LIST_LEN)]
    nwwb = [args.own_weight] * LIST_LEN

    out = []
    out.append("  code=%d " % args.code)
    out.append("  kst=%d " % args.kst)
    out.append("  kst1=%d " % args.kst1)
    out.append("  rti=%d " % args.rti)
    out.append(" infind=%d " % args.infind)
    out.append(" ndkdd=%d " % args.ndkdd)
    out.append("iterat=%d " % args.iterat)
    out.append(" nk=%d nr=%d " % (nk, nr))
    out.append(" AN=%s " % repr(float(args.an)))
    out.append("nnmod=%d " % args.nnmod)
    for key, vals in (("decp", decp), ("nmst", nmst), ("nwwb", nwwb)):
        out.append("  %s= %s " % (key, " ".join(str(v) for v in vals)))
    for i in range(4):
        for r in range(4):
            d = polys.get((i, r), [])
            row = [len(d)] + d + [0] * (MAX_TAPS - len(d))
            out.append(" ".join(str(v) for v in row) + " ")
    out.append(" lim88=%d " % args.lim88)
    out.append("kpr40=%d " % args.kpr40)
    return "\n".join(out) + "\n"


def main(argv):
    p = argparse.ArgumentParser(description="Writes a bexlo parameter file (bexlod.c).",
                                formatter_class=HelpFormatter)
    p.add_argument("--out", default="-",
                   help='output file, "-" for standard output; a file is reported as "wrote FILE"')
    p.add_argument("--code", type=int, default=1, help="identification number of the run")
    p.add_argument("--kst", type=int, default=1234, help="seed of the noise generator")
    p.add_argument("--kst1", type=int, default=4321, help="seed of the information generator")
    p.add_argument("--rti", type=int, default=0, help="echoed only")
    p.add_argument("--infind", type=int, default=3,
                   help="information: 0 zeros, 1 ones, 2 fixed pattern, 3 random")
    p.add_argument("--ndkdd", type=int, default=1000000, help="rows encoded and decoded")
    p.add_argument("--iterat", type=int, default=10, help="decoder iterations, 0..19")
    p.add_argument("--nk", type=int, default=1, help="information branches, 1..4")
    p.add_argument("--nr", type=int, default=1, help="check branches, 1..4")
    p.add_argument("--an", type=float, default=2.5, help="signal-to-noise ratio in dB")
    p.add_argument("--nnmod", type=int, default=2,
                   help="quantiser step variants scanned (the last feeds the simulation); "
                        "negative: none")
    p.add_argument("--poly", type=int, nargs="+", action="append", metavar="N",
                   help="I R D1 D2 ...: taps of the pair (I, R), once for every pair with taps "
                        "(default: 0 0 0 7 33 90 112)")
    p.add_argument("--threshold", type=int, default=8,
                   help="threshold of the first iteration (falls to 0 at the last)")
    p.add_argument("--own-weight", type=int, default=2,
                   help="weight of the own information symbol")
    p.add_argument("--lim88", type=int, default=0, help="echoed only")
    p.add_argument("--kpr40", type=int, default=0, help="echoed only")
    args = p.parse_args(argv)
    text = build(args)
    if args.out == "-":
        sys.stdout.write(text)
        return
    try:
        with open(args.out, "w", newline="\n") as f:
            f.write(text)
    except OSError as e:
        fail("%s: %s" % (args.out, e.strerror))
    print("wrote " + args.out)


if __name__ == "__main__":
    main(sys.argv[1:])
