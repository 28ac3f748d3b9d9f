#!/usr/bin/python3
"""Error-rate intervals and channel references (the functions live in
tools/mtd/stats.py; this name stays importable for the tools that use it).

Usage:
    tools/mtdstats.py interval ERRORS/DECIDED ...   the rate over the runs
        given (one ERRORS/DECIDED per run) with its 95 % interval over runs
        and, for comparison, the interval counting bits as independent
    tools/mtdstats.py capacity RATE [IKL]           where bexlo's 16-level
        channel (quantiser variant IKL, default 0) reaches capacity RATE

docs/intervals.md describes how the intervals are computed.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mtd.errors import InputError, main_guard  # noqa: E402
from mtd.stats import (  # noqa: E402,F401
    BIT_METHOD, CONFIDENCE, INTERVAL_NAME, METHOD, beta_quantile, betainc, bit_interval, bpsk_ber,
    capacity_limit, clopper_pearson, dispersion, normal_quantile, paired_compare,
    qfunc, quantised_capacity, quantised_cells, run_interval, t_quantile)

PROG = "mtdstats"
UsageError = InputError


def _number(text, what, kind=int):
    try:
        value = kind(text)
    except ValueError:
        raise UsageError("%s must be a number, not %r" % (what, text))
    if kind is float and not 0 < value <= 1:
        raise UsageError("%s must lie in (0, 1], not %r" % (what, text))
    if kind is int and value < 0:
        raise UsageError("%s must not be negative, not %r" % (what, text))
    return value


def cmd_interval(args):
    if not args:
        raise UsageError("interval needs ERRORS/DECIDED of at least one run")
    counts, lengths = [], []
    for arg in args:
        k, sep, n = arg.partition("/")
        if not sep:
            raise UsageError("a run is ERRORS/DECIDED, not %r" % arg)
        counts.append(_number(k, "errors of %r" % arg))
        lengths.append(_number(n, "decided of %r" % arg))
        if counts[-1] > lengths[-1]:
            raise UsageError("%r has more errors than decisions" % arg)
    r = run_interval(counts, lengths)
    if r["rate"] is None:
        raise UsageError("no run decided anything")
    lo, hi = bit_interval(sum(counts), sum(lengths))
    disp = "-" if r["dispersion"] is None else "%.3g" % r["dispersion"]
    print("runs %d  errors %d  decided %d  rate %.4e" % (len(counts), sum(counts), sum(lengths),
                                                         r["rate"]))
    if r["upper_only"]:
        print("95 %% upper bound %.4e (%s)" % (r["hi"], r["assumes"]))
    else:
        print("95 %% interval %.4e .. %.4e  dispersion %s  (%s)" % (r["lo"], r["hi"], disp,
                                                                    r["method"]))
    print("counting bits as independent: %.4e .. %.4e" % (lo, hi))


def cmd_capacity(args):
    if len(args) not in (1, 2):
        raise UsageError("capacity needs RATE [IKL]")
    rate = _number(args[0], "RATE", float)
    ikl = _number(args[1], "IKL") if len(args) == 2 else 0
    if ikl > 19:
        raise UsageError("IKL must be 0..19, not %d" % ikl)
    an = capacity_limit(rate, ikl)
    print("capacity %g reached at AN %.4f dB (quantiser variant %d)" % (rate, an, ikl))


def main(argv):
    commands = {"interval": cmd_interval, "capacity": cmd_capacity}
    if not argv or argv[0] in ("-h", "--help"):
        sys.stdout.write(__doc__)
        return 0 if argv else 2
    if argv[0] not in commands:
        raise UsageError("unknown command %r (interval, capacity)" % argv[0])
    commands[argv[0]](argv[1:])
    return 0


if __name__ == "__main__":
    sys.exit(main_guard(PROG, main, sys.argv[1:]))
