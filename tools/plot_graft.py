#!/usr/bin/python3
"""Plot the decoded error rate against the channel error threshold.

Reads one or more "graft.c" files written by tilmar (one summary line per
pass: "new!!->  nnpp p_dec symbols errors_before errors_after  wdist=..
itert=..") and draws p_dec (log scale) against the pass's channel error
threshold nnpp/1000, one curve per file, as PNG and SVG with gnuplot.

A pass that decoded without error (p_dec = 0) has no rate on a log axis: it
is drawn as an upper bound, an arrow down from the 95 % upper bound of its
rate, 3.689 / (its information symbols), which assumes independent errors
(docs/intervals.md: with bursts of dispersion D the bound is D times
higher).  Each file gets its own marker shape and its own arrow length, so
the error-free passes of several files stay apart; the marker sits at the
arrow's tip, which is the height written to OUT.dat.  A pass that decided no symbols (no information symbol sent,
or none decided yet: the rate prints as nan, inf, a negative number or -0) is
not error-free: it is left out with a warning on stderr.

Usage:
    tools/plot_graft.py [-o OUT] [--title TEXT] [LABEL=]graft.c ...

Each input is labelled by LABEL when given, else by the name of its folder.
Writes OUT.png, OUT.svg and OUT.dat (the plotted points; default OUT:
graft_plot).  Needs gnuplot (Debian: apt-get install gnuplot-nox).  An
empty or unreadable file, or a line that is not a summary line, is refused
with a message naming the file (exit status 2).
"""

import argparse
import math
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mtdplot     # noqa: E402
import mtdresults  # noqa: E402
from mtd import stats  # noqa: E402


class InputError(Exception):
    pass


def parse_graft(path):
    """Returns the passes of one graft.c file as a list of dicts."""
    try:
        with open(path, encoding="latin-1") as f:
            text = f.read()
    except OSError as e:
        raise InputError(f"cannot read {path}: {e.strerror or e}")
    try:
        return mtdresults.parse_graft(text)
    except mtdresults.NotSummaryLine as e:
        raise InputError(f"{path}:{e.number}: not a summary line: {e.line.strip()!r}")


def fail(msg):
    sys.stderr.write(f"plot_graft: {msg}\n")
    sys.exit(2)


def decided_nothing(p):
    """No information symbol decided: the divisor of the rate was 0 or below,
    so the rate is not a number, infinite, negative or -0."""
    rate = p["p_dec"]
    return (not math.isfinite(rate) or rate < 0 or math.copysign(1.0, rate) < 0
            or p["info"] <= 0)


# Marker shapes of the error-free passes, one per file (the triangles point
# down, none is the filled circle of the rates).
ZERO_MARKERS = [11, 10, 5, 13, 15, 4]


def tip_factor(index):
    """Where the arrow of an error-free pass of file INDEX ends, as a
    fraction of its upper bound: each file's arrows a step longer."""
    return 0.4 / 1.5 ** index


def upper_bound(p):
    """The 95 % upper bound of the rate of a pass without decoded error."""
    return stats.run_interval([0], [p["info"]])["hi"]


def main(argv):
    ap = argparse.ArgumentParser(description="Plot tilmar's graft.c files.")
    ap.add_argument("-o", "--out", default="graft_plot", help="output name without extension")
    ap.add_argument("--title", default="Decoded error rate against channel error threshold")
    ap.add_argument("inputs", nargs="+", metavar="[LABEL=]graft.c")
    args = ap.parse_args(argv)

    runs = []
    for item in args.inputs:
        label, sep, path = item.partition("=")
        if not sep or not os.path.exists(path):
            label, path = None, item
        if label is None:
            folder = os.path.basename(os.path.dirname(os.path.abspath(path)))
            label = folder or path
        try:
            passes = parse_graft(path)
        except InputError as e:
            fail(str(e))
        if not passes:
            fail(f"{path} is empty: no pass has finished yet (tilmar writes a line per pass)")
        runs.append((label, passes))
    if not shutil.which("gnuplot"):
        fail("gnuplot is missing; install it with: apt-get install gnuplot-nox")

    positive = [p["p_dec"] for _, ps in runs for p in ps
                if not decided_nothing(p) and p["p_dec"] > 0]
    tips = [upper_bound(p) * tip_factor(index) for index, (_, ps) in enumerate(runs) for p in ps
            if not decided_nothing(p) and p["p_dec"] == 0]
    lowest = positive + tips
    bottom = 10 ** math.floor(math.log10(min(lowest))) / 10 if lowest else 1e-7
    top = max(1.0, max(positive) * 2) if positive else 1.0

    # One data block per run: columns x, y, zero flag; blocks are separated
    # by two blank lines (gnuplot's index).
    with open(args.out + ".dat", "w") as dat:
        dat.write("# label nnpp p_ch p_dec plotted_y zero\n")
        for index, (label, passes) in enumerate(runs):
            if index:
                dat.write("\n\n")
            for p in passes:
                rate = p["p_dec"]
                if decided_nothing(p):
                    print(f"plot_graft: {label}: the pass at nnpp={p['nnpp']} decided no symbols "
                          f"(rate {rate}); no rate, left out", file=sys.stderr)
                    continue
                zero = rate == 0
                # Error-free passes: the tip of the arrow down from the bound.
                y = upper_bound(p) * tip_factor(index) if zero else rate
                dat.write(f"{mtdplot.gp_quote(label)} {p['nnpp']} {p['nnpp'] / 1000:.3f} "
                          f"{rate:.6e} {y:.6e} {int(zero)}\n")

    plots = []
    for index, (label, _) in enumerate(runs):
        lt = index + 1
        plots.append(f"'{args.out}.dat' index {index} using 3:($6==0?$5:1/0) "
                     f"with linespoints lt {lt} pt 7 title {mtdplot.gp_quote(label)}")
        # The arrow from the bound (the tip over its factor) down to the tip.
        back = 1 / tip_factor(index)
        plots.append(f"'{args.out}.dat' index {index} using 3:($6==1?$5*{back:.6g}:1/0):(0):"
                     f"($5-$5*{back:.6g}) with vectors lt {lt} head filled notitle")
        plots.append(f"'{args.out}.dat' index {index} using 3:($6==1?$5:1/0) "
                     f"with points lt {lt} pt {ZERO_MARKERS[index % len(ZERO_MARKERS)]} ps 2 "
                     f"title {mtdplot.gp_quote(label + ': no decoded error, 95 % upper bound')}")
    script = "\n".join([
        "set logscale y",
        f"set yrange [{bottom:g}:{top:g}]",
        "set format y '10^{%L}'",
        "set xlabel 'channel error threshold p-ch (nnpp/1000)'",
        "set ylabel 'decoded error rate'",
        f"set title {mtdplot.gp_quote(args.title)}",
        "set grid",
        "set offsets 0, graph 0.04, 0, 0",
        "set xrange [0:*]",
        "set key top left",
        "plot " + ", \\\n     ".join(plots),
    ])
    fault = mtdplot.run_gnuplot(script, args.out, "900,600")
    if fault is not None:
        sys.exit(f"plot_graft: gnuplot failed: {fault}")
    print(f"wrote {args.out}.png, {args.out}.svg and {args.out}.dat")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
