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
import json
import math
import sys

MAX_TAPS = 5
MAX_DELAY = 49999
MAX_ROWS = 14300000
LIST_LEN = 20
DEFAULT_TAPS = [0, 7, 33, 90, 112]   # differences 7 33 90 112 26 83 105 57 79 22


I32 = (-2 ** 31, 2 ** 31 - 1)

# The values bexlo accepts in its file (it refuses the others with exit
# status 2 before it writes anything), keyed by the options of this tool;
# ndkdd of at least one row (bexlo takes 0, a run without a symbol).
LIMITS = {
    "code": I32, "kst": I32, "kst1": I32, "rti": I32, "infind": I32,
    "ndkdd": (1, MAX_ROWS),
    "iterat": (0, 19),
    "nk": (1, 4), "nr": (1, 4),
    "an": (-1000, 1000),
    "nnmod": (-2 ** 31, 19),
    "threshold": (0, 2 ** 31 - 1),
    "own_weight": (0, 2 ** 31 - 1),
    "lim88": I32, "kpr40": I32,
    "decp": (0, 2 ** 31 - 1), "nmst": I32, "nwwb": I32,   # lists of 1..20 values
    "poly.delay": (0, MAX_DELAY),                         # at most MAX_TAPS a pair
}
LIST_KEYS = ("decp", "nmst", "nwwb")


def _shown(value):
    text = json.dumps(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _int(key, value, lo, hi):
    if not isinstance(value, int) or isinstance(value, bool) or not lo <= value <= hi:
        raise ValueError('"%s" must be an integer in %d..%d, not %s' % (key, lo, hi, _shown(value)))
    return value


def check_description(desc):
    """Refuses (ValueError) options that bexlo would refuse or that would not
    be what they say.  DESC: the options by name (those of the command line,
    "an" or "AN" for --an, "poly" a list of [I, R, D1, ...], and the lists
    "decp", "nmst", "nwwb" of at most 20 values that replace the first
    derived ones); exact types (true, "100", 2.5 are not integers), ranges of
    LIMITS, lists not empty, each pair of branches once."""
    if not isinstance(desc, dict):
        raise ValueError("the options are not a JSON object")
    valid = set(LIMITS) - {"an", "poly.delay"} | {"an", "AN", "poly"}
    for key in desc:
        if key not in valid:
            raise ValueError('unknown key "%s" (valid keys: %s)' % (key, ", ".join(sorted(valid))))
    for key, value in desc.items():
        if key in ("an", "AN"):
            if not isinstance(value, (int, float)) or isinstance(value, bool) or \
                    not math.isfinite(value) or not -1000 <= value <= 1000:
                raise ValueError('"%s" must be a number in -1000..1000 (dB), not %s'
                                 % (key, _shown(value)))
        elif key in LIST_KEYS:
            if not isinstance(value, list) or not value or len(value) > LIST_LEN:
                raise ValueError('"%s" must be a list of 1 to %d integers, not %s'
                                 % (key, LIST_LEN, _shown(value)))
            for n, v in enumerate(value):
                _int("%s[%d]" % (key, n), v, *LIMITS[key])
        elif key == "poly":
            check_polys(value, desc.get("nk", 1), desc.get("nr", 1))
        else:
            _int(key, value, *LIMITS[key])


def check_polys(polys, nk, nr):
    """Refuses (ValueError) a "poly" list that is empty, not [I, R, D1, ...]
    lists of integers, with a pair outside nk x nr or given twice, more than
    MAX_TAPS delays, delays outside 0..MAX_DELAY or repeated."""
    if not isinstance(polys, list) or not polys:
        raise ValueError('"poly" must be a list of one or more [I, R, D1, D2, ...], not %s'
                         % _shown(polys))
    seen = set()
    for n, poly in enumerate(polys):
        key = "poly[%d]" % n
        if not isinstance(poly, list) or len(poly) < 2 or \
                not all(isinstance(v, int) and not isinstance(v, bool) for v in poly):
            raise ValueError('"%s" must be a list of integers [I, R, D1, D2, ...], not %s'
                             % (key, _shown(poly)))
        i, r, delays = poly[0], poly[1], poly[2:]
        _int(key + "[0]", i, 0, nk - 1 if isinstance(nk, int) else 3)
        _int(key + "[1]", r, 0, nr - 1 if isinstance(nr, int) else 3)
        if (i, r) in seen:
            raise ValueError('"%s": the pair %d %d is given twice' % (key, i, r))
        seen.add((i, r))
        if len(delays) > MAX_TAPS:
            raise ValueError('"%s" must have at most %d delays, not %d' % (key, MAX_TAPS, len(delays)))
        for m, d in enumerate(delays):
            _int("%s[%d]" % (key, m + 2), d, *LIMITS["poly.delay"])
        if len(set(delays)) != len(delays):
            raise ValueError('"%s": a delay is repeated' % key)


check_options = check_description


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
    opts = {key: getattr(args, key) for key in LIMITS
            if key not in ("an", "poly.delay") and hasattr(args, key)}
    opts["an"] = args.an
    if args.poly is not None:
        opts["poly"] = args.poly
    try:
        check_description(opts)
    except ValueError as e:
        fail(str(e))
    nk, nr = args.nk, args.nr
    if not (1 <= nk <= 4 and 1 <= nr <= 4):
        fail("nk and nr must lie in 1..4")
    polys = {}
    if args.poly is not None and not args.poly:
        fail("--poly: no pair given (leave it out for the default code)")
    for poly in args.poly if args.poly is not None else [[0, 0] + DEFAULT_TAPS]:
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
