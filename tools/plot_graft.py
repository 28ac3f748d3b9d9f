#!/usr/bin/env python3
"""Plot the decoded error rate against the channel error threshold.

Reads one or more "graft.c" files written by tilmar (one summary line per
pass: "new!!->  nnpp p_dec symbols errors_before errors_after  wdist=..
itert=..") and draws p_dec (log scale) against the pass's channel error
threshold nnpp/1000, one curve per file, as PNG and SVG with gnuplot.

A pass that decoded without error (p_dec = 0) cannot sit on a log axis: it is
drawn at the bottom of the axis with its own marker.  Passes whose rate is not
a number (nothing decided yet) are left out with a warning on stderr.

Usage:
    tools/plot_graft.py [-o OUT] [--title TEXT] [LABEL=]graft.c ...

Each input is labelled by LABEL when given, else by the name of its folder.
Writes OUT.png, OUT.svg and OUT.dat (the plotted points; default OUT:
graft_plot).  When gnuplot is missing, the tool installs Debian's
gnuplot-nox (as root) or says how to.
"""

import argparse
import math
import os
import re
import shutil
import subprocess
import sys

LINE = re.compile(
    r"new!!->\s+(-?\d+)\s+(\S+)\s+(-?\d+)\s+(-?\d+)\s+(-?\d+)\s+wdist=(-?\d+)\s+itert=(-?\d+)")


def parse_graft(path):
    """Returns the passes of one graft.c file as a list of dicts."""
    passes = []
    with open(path, encoding="latin-1") as f:
        for number, text in enumerate(f, 1):
            if not text.strip():
                continue
            m = LINE.search(text)
            if not m:
                raise ValueError(f"{path}:{number}: not a summary line: {text.strip()!r}")
            passes.append({
                "nnpp": int(m.group(1)),
                "p_dec": float(m.group(2)),   # accepts inf and nan as printf spells them
                "symbols": int(m.group(3)),
                "before": int(m.group(4)),
                "after": int(m.group(5)),
                "wdist": int(m.group(6)),
                "itert": int(m.group(7)),
            })
    return passes


def ensure_gnuplot():
    if shutil.which("gnuplot"):
        return
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("plot_graft: installing gnuplot-nox", file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "gnuplot-nox"],
                       check=True, env=env)
    if not shutil.which("gnuplot"):
        sys.exit("plot_graft: gnuplot is missing; install it with: apt-get install gnuplot-nox")


def gp_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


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
        except (OSError, ValueError) as e:
            sys.exit(f"plot_graft: {e}")
        runs.append((label, passes))

    positive = [p["p_dec"] for _, ps in runs for p in ps
                if math.isfinite(p["p_dec"]) and p["p_dec"] > 0]
    bottom = 10 ** math.floor(math.log10(min(positive))) / 10 if positive else 1e-7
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
                if not math.isfinite(rate):
                    print(f"plot_graft: {label}: pass at nnpp={p['nnpp']} has no rate ({rate}); "
                          "left out", file=sys.stderr)
                    continue
                zero = rate <= 0
                y = bottom if zero else rate
                dat.write(f"{gp_quote(label)} {p['nnpp']} {p['nnpp'] / 1000:.3f} "
                          f"{rate:.6e} {y:.6e} {int(zero)}\n")

    ensure_gnuplot()
    plots = []
    for index, (label, _) in enumerate(runs):
        lt = index + 1
        plots.append(f"'{args.out}.dat' index {index} using 3:($6==0?$5:1/0) "
                     f"with linespoints lt {lt} pt 7 title {gp_quote(label)}")
        plots.append(f"'{args.out}.dat' index {index} using 3:($6==1?$5:1/0) "
                     f"with points lt {lt} pt 11 ps 2 title {gp_quote(label + ': no decoded error')}")
    script = "\n".join([
        "set logscale y",
        f"set yrange [{bottom:g}:{top:g}]",
        "set format y '10^{%L}'",
        "set xlabel 'channel error threshold p-ch (nnpp/1000)'",
        "set ylabel 'decoded error rate'",
        f"set title {gp_quote(args.title)}",
        "set grid",
        "set offsets 0, graph 0.04, 0, 0",
        "set xrange [0:*]",
        "set key top left",
        "plot " + ", \\\n     ".join(plots),
    ])
    for terminal, ext in (("pngcairo size 900,600", "png"), ("svg size 900,600", "svg")):
        full = f"set terminal {terminal}\nset output '{args.out}.{ext}'\n{script}\nunset output\n"
        r = subprocess.run(["gnuplot"], input=full, text=True, capture_output=True)
        if r.returncode != 0:
            sys.exit(f"plot_graft: gnuplot failed: {r.stderr.strip()}")
    print(f"wrote {args.out}.png, {args.out}.svg and {args.out}.dat")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
