#!/usr/bin/python3
"""Error-rate curves from the sweep's results (the drawing lives in
tools/mtd/plots.py; this name stays importable for the tools that use it).

Usage:
    tools/mtdplot.py curve results.csv -o curve.png [--iterations 1,10]
    tools/mtdplot.py overlay [LABEL=]A/results.csv [LABEL=]B/results.csv ... -o cmp.png

curve draws one results file (results.csv or results.json), one curve per
variant and iteration; overlay draws several together, each curve named by
its variant's label (and by its file's LABEL, default the file's folder,
when two files share variant labels).  Both write OUT.png and OUT.svg, the
points in OUT.dat and the gnuplot script in OUT.gp.  Options:
    -o OUT           the picture (.png or .svg: both are written)
    --iterations L   comma-separated iterations to draw (default the first
                     and the last of each variant)
    --xrange LO:HI   the x axis (default fitted to the data; --xrange=-1:4
                     when LO is negative)
    --quantiser K    bexlo's quantiser variant (nnmod) for the capacity
                     limit (default 0)
    --title TEXT
Error bars are the run-level 95 % intervals (docs/intervals.md); a point
with no decoded error is drawn as an upper bound, an arrow down.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mtd.errors import InputError, ToolError, main_guard  # noqa: E402
from mtd.plots import (  # noqa: E402,F401
    PNG_END, PNG_SIGNATURE, RowsError, draw_curves, draw_overlay, gp_quote, output_fault,
    read_rows, run_gnuplot)

PROG = "mtdplot"
UsageError = InputError


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def _iterations(text):
    try:
        its = [int(t) for t in text.split(",")]
    except ValueError:
        raise UsageError("--iterations must be numbers separated by commas, not %r" % text)
    if any(i < 1 for i in its):
        raise UsageError("--iterations must be 1 or more, not %r" % text)
    return its


def _xrange(text):
    lo, sep, hi = text.partition(":")
    try:
        lo, hi = float(lo), float(hi)
    except ValueError:
        raise UsageError("--xrange must be LO:HI, not %r" % text)
    if not sep or not lo < hi:
        raise UsageError("--xrange must be LO:HI with LO < HI, not %r" % text)
    return lo, hi


def _stem(out):
    root, ext = os.path.splitext(out)
    return root if ext in (".png", ".svg") else out


def main(argv):
    ap = Parser(prog="mtdplot.py", description="Error-rate curves from results.csv files.")
    ap.add_argument("command", choices=("curve", "overlay"))
    ap.add_argument("inputs", nargs="+", metavar="[LABEL=]results.csv")
    ap.add_argument("-o", "--out", required=True)
    ap.add_argument("--iterations")
    ap.add_argument("--xrange")
    ap.add_argument("--quantiser", type=int, default=0)
    ap.add_argument("--title")
    if argv and argv[0] in ("-h", "--help"):
        sys.stdout.write(__doc__)
        return 0
    args = ap.parse_args(argv)
    if args.command == "curve" and len(args.inputs) != 1:
        raise UsageError("curve draws one results file; overlay draws several")
    if not 0 <= args.quantiser <= 19:
        raise UsageError("--quantiser must be 0..19, not %d" % args.quantiser)
    iterations = _iterations(args.iterations) if args.iterations else None
    xlim = _xrange(args.xrange) if args.xrange else None
    sets = []
    for item in args.inputs:
        label, sep, path = item.partition("=")
        if not sep or os.path.exists(item):
            label, path = None, item
        if label is None:
            label = os.path.basename(os.path.dirname(os.path.abspath(path))) or path
        try:
            sets.append((label, read_rows(path)))
        except RowsError as e:
            raise InputError(str(e))
    stem = _stem(args.out)
    fault = draw_overlay(sets, stem, args.title, iterations, xlim, args.quantiser)
    if fault is not None:
        raise ToolError("no plot: " + fault)
    print("wrote %s.png, %s.svg, %s.dat and %s.gp" % (stem, stem, stem, stem))
    return 0


if __name__ == "__main__":
    sys.exit(main_guard(PROG, main, sys.argv[1:]))
