"""Drawing with gnuplot for the tools (standard library).

gp_quote(text) quotes a text as a gnuplot string.

run_gnuplot(script, stem, size) draws the script as STEM.png and STEM.svg
and returns None, or the reason it failed: gnuplot's own message, or, when
gnuplot ended with status 0 over a file it could not write (gnuplot does
not notice a full disk), the file that is missing, empty or cut short.

draw_curves(rows, stem, ...) and draw_overlay([(label, rows), ...], stem,
...) draw error-rate curves from result rows (results.csv / results.json
rows as dicts, values as strings or numbers): one curve per variant and
iteration (by default the first and the last), error bars from the
run-level interval (lo .. hi), points with no decoded error as upper bounds
(an arrow down from the bound), the x range fitted to the data and the
references clipped to it: for bexlo uncoded BPSK and the capacity limit of
the 16-level quantised channel, for tilmar the channel's own symbol error
rate (column channel_rate).  They write STEM.png, STEM.svg, the points in
STEM.dat and the script in STEM.gp (gnuplot STEM.gp redraws it on screen),
and return None, or the reason there is no picture.
"""

import csv
import json
import math
import os
import shutil
import stat
import subprocess

from . import stats
from .errors import ToolError
from .files import write_atomic

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The closing chunk of every PNG: length 0, type IEND, its CRC.
PNG_END = b"\x00\x00\x00\x00IEND\xaeB`\x82"
SIZE = "900,640"
EARLIER_DASHES = (2, 4, 5, 3)
EARLIER_POINTS = (6, 4, 8, 12)


def gp_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def output_fault(path):
    """None when the picture PATH (.png or .svg) is whole, else what is
    wrong with it."""
    try:
        st = os.stat(path)
    except OSError as e:
        return "%s was not written (%s)" % (path, e.strerror or e)
    # Not read when it is no plain file: a device such as /dev/full reads
    # without end.
    if not stat.S_ISREG(st.st_mode):
        return "%s is not a plain file" % path
    if st.st_size == 0:
        return "%s is empty" % path
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return "%s cannot be read (%s)" % (path, e.strerror or e)
    if path.endswith(".png"):
        whole = data.startswith(PNG_SIGNATURE) and data.endswith(PNG_END)
    else:
        whole = b"</svg>" in data
    return None if whole else "%s is incomplete" % path


def run_gnuplot(script, stem, size):
    for terminal, ext in (("pngcairo size " + size, "png"), ("svg size " + size, "svg")):
        out = stem + "." + ext
        full = "set terminal %s\nset output %s\n%s\nunset output\n" % (terminal, gp_quote(out), script)
        r = subprocess.run(["gnuplot"], input=full, text=True, capture_output=True)
        if r.returncode != 0:
            return r.stderr.strip()
        fault = output_fault(out)
        if fault:
            told = r.stderr.strip()
            return fault + (" (" + told + ")" if told else "")
    return None


# ---------------------------------------------------------------- result rows

REQUIRED = ("program", "variant", "x_name", "iteration", "decided", "errors", "rate", "lo", "hi",
            "upper_only")


class RowsError(Exception):
    """Result rows that cannot be drawn; the message names the file and
    what is wrong."""


def read_rows(path):
    """The rows of a results.csv or results.json as dicts; RowsError when
    the file cannot be read or lacks a column the plots need."""
    try:
        with open(path, encoding="utf-8", newline="") as f:
            if path.endswith(".json"):
                try:
                    rows = json.load(f).get("rows")
                except (ValueError, AttributeError):
                    raise RowsError("%s: not a results.json (an object with \"rows\")" % path)
                if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
                    raise RowsError("%s: \"rows\" must be a list of objects" % path)
            else:
                rows = list(csv.DictReader(f))
    except OSError as e:
        raise RowsError("%s: %s" % (path, e.strerror or e))
    except (UnicodeDecodeError, csv.Error) as e:
        raise RowsError("%s: not a results table (%s)" % (path, e))
    if not rows:
        raise RowsError("%s: no rows" % path)
    for number, row in enumerate(rows, 2):
        missing = [c for c in REQUIRED if c not in row or row[c] is None]
        if missing:
            raise RowsError("%s: row %d has no column %s" % (path, number, ", ".join(missing)))
    return rows


def _num(value):
    """A number from a cell: None for an empty cell, else a float."""
    if value is None or value == "":
        return None
    if isinstance(value, bool):
        return float(value)
    try:
        x = float(value)
    except (TypeError, ValueError):
        return None
    return x if math.isfinite(x) else None


def _flag(value):
    return value in (True, 1, "1", "true", "True", 1.0)


def _fmt(x):
    return "%.6e" % x


# ---------------------------------------------------------------- drawing

def draw_curves(rows, stem, title=None, iterations=None, xlim=None, quantiser=0):
    """The curves of one results file; see draw_overlay."""
    return draw_overlay([(None, rows)], stem, title, iterations, xlim, quantiser)


class _Curve:
    def __init__(self, name, colour, iteration, earlier):
        # earlier: None for the variant's last iteration drawn (solid, filled
        # circles), else the place among the iterations before it.
        self.name, self.colour, self.iteration, self.earlier = name, colour, iteration, earlier
        self.rated, self.bounds = [], []     # (x, rate, lo, hi), (x, hi)


def _groups(sets, iterations):
    """[(legend name, {iteration: rows})] per file and variant, the
    iterations to draw only."""
    labels = [str(r["variant"]) for _, rows in sets for r in rows]
    names_clash = len(sets) > 1 and len({(i, str(r["variant"])) for i, (_, rows) in enumerate(sets)
                                         for r in rows}) != len(set(labels))
    groups = []
    for index, (file_label, rows) in enumerate(sets):
        variants = []
        by_variant = {}
        for r in rows:
            v = str(r["variant"])
            if v not in by_variant:
                variants.append(v)
                by_variant[v] = []
            by_variant[v].append(r)
        for v in variants:
            name = v
            if names_clash:
                name = "%s: %s" % (file_label or "file %d" % (index + 1), v)
            its = {}
            for r in by_variant[v]:
                it = _num(r["iteration"])
                if it is not None:
                    its.setdefault(int(it), []).append(r)
            if not its:
                continue
            wanted = sorted({min(its), max(its)}) if iterations is None else \
                [i for i in iterations if i in its]
            if wanted:
                groups.append((name, {i: its[i] for i in wanted}))
    return groups


def draw_overlay(sets, stem, title=None, iterations=None, xlim=None, quantiser=0):
    """Draws the results of several files together: sets is a list of
    (file label, rows); a curve's legend is its variant's label, with the
    file label before it when two files share variant labels.

    iterations: the iterations to draw (default the first and the last of
    each variant); xlim: (low, high) of the x axis (default fitted to the
    data); quantiser: bexlo's quantiser variant (nnmod) for its capacity
    limit.  Writes STEM.dat, STEM.gp, STEM.png and STEM.svg; returns None,
    or the reason there is no picture (nothing written then, unless gnuplot
    itself failed)."""
    if not shutil.which("gnuplot"):
        return "gnuplot is missing (apt-get install gnuplot-nox)"
    sets = [(label, rows) for label, rows in sets if rows]
    if not sets:
        return "no rows to draw"
    programs = sorted({str(r["program"]) for _, rows in sets for r in rows})
    if len(programs) > 1:
        return "cannot draw %s together" % " and ".join(programs)
    program = programs[0]
    x_name = str(sets[0][1][0]["x_name"])

    curves = []
    references = []     # tilmar: per variant (name, colour, [(x, channel_rate)])
    rates = set()       # bexlo: code rates seen
    channels = set()
    groups = _groups(sets, iterations)
    if not groups:
        return "no row of iteration %s" % ", ".join(str(i) for i in iterations or [])
    for colour, (name, its) in enumerate(groups, 1):
        ref = {}
        for n, it in enumerate(sorted(its)):
            c = _Curve(name, colour, it, None if n == len(its) - 1 else n)
            for r in its[it]:
                x = _num(r.get(x_name))
                rate, lo, hi = _num(r["rate"]), _num(r["lo"]), _num(r["hi"])
                if x is None or rate is None or hi is None or not _num(r["decided"]):
                    continue
                if program == "tilmar" and x <= 0:
                    continue
                channels.add(str(r.get("channel") or ""))
                an, eb = _num(r.get("AN_dB")), _num(r.get("EbN0_dB"))
                if an is not None and eb is not None:
                    rates.add(float("%.4g" % 10 ** ((an - eb) / 10)))
                ch = _num(r.get("channel_rate")) if program == "tilmar" else None
                if ch is not None and ch > 0:
                    ref.setdefault(x, ch)
                if _flag(r["upper_only"]) or _num(r["errors"]) == 0:
                    c.bounds.append((x, hi))
                else:
                    c.rated.append((x, rate, lo or 0.0, hi))
            if c.rated or c.bounds:
                curves.append(c)
        if ref:
            references.append((name, colour, sorted(ref.items())))
    if not curves:
        return "no point has a rate to draw"

    xs = [p[0] for c in curves for p in c.rated + c.bounds]
    # tilmar's thresholds on a log axis when they span a decade or more.
    log_x = program == "tilmar" and max(xs) >= 10 * min(xs)
    if xlim:
        x_lo, x_hi = xlim
        if log_x and x_lo <= 0:
            return "the x range of thresholds on a log axis must start above 0, not at %g" % x_lo
    elif log_x:
        x_lo, x_hi = min(xs) / 1.15, max(xs) * 1.15
    else:
        span = max(xs) - min(xs)
        pad = 0.05 * span if span > 0 else 0.5
        x_lo, x_hi = min(xs) - pad, max(xs) + pad
    # The y range: the rates and bounds, the tops of the bars and the
    # references in the x range; bars reaching lower are cut at the bottom.
    lows = [p[1] for c in curves for p in c.rated if p[1] > 0]
    lows += [p[1] for c in curves for p in c.bounds if p[1] > 0]
    highs = lows + [p[3] for c in curves for p in c.rated]
    highs += [y for _, _, pts in references for x, y in pts if x_lo <= x <= x_hi]
    bottom = 10 ** math.floor(math.log10(min(lows) / 4)) if lows else 1e-9
    top = min(1.0, 10 ** math.ceil(math.log10(max(highs) * 1.5))) if highs else 1.0

    dat = stem + ".dat"
    blocks = []
    plots = []
    index = 0
    lines_out = ["# x rate lo hi: one block per curve, then its upper bounds (x hi)"]

    def block(comment, points):
        nonlocal index
        if index:
            lines_out.append("\n")
        lines_out.append("# " + comment)
        for p in points:
            lines_out.append(" ".join(_fmt(v) for v in p))
        index += 1
        return index - 1

    for c in curves:
        # Earlier iterations: dashed, open markers.
        dash = 1 if c.earlier is None else EARLIER_DASHES[c.earlier % len(EARLIER_DASHES)]
        point = 7 if c.earlier is None else EARLIER_POINTS[c.earlier % len(EARLIER_POINTS)]
        legend = "%s, iteration %d" % (c.name, c.iteration)
        if c.rated:
            pts = [(x, r, max(lo, bottom), hi) for x, r, lo, hi in sorted(c.rated)]
            i = block(legend, pts)
            plots.append("%s index %d using 1:2 with lines lt %d dt %d notitle"
                         % (gp_quote(dat), i, c.colour, dash))
            plots.append("%s index %d using 1:2:3:4 with yerrorbars lt %d pt %d title %s"
                         % (gp_quote(dat), i, c.colour, point, gp_quote(legend)))
        if c.bounds:
            i = block(legend + ": no decoded error, upper bound", sorted(c.bounds))
            # The bound: a bar at the interval's top and an arrow down
            # from it (the rate lies somewhere below).
            plots.append("%s index %d using 1:2:(0):(-0.7*$2) with vectors lt %d head filled "
                         "size screen 0.008,25 notitle" % (gp_quote(dat), i, c.colour))
            plots.append("%s index %d using 1:2 with points lt %d pt 10 ps 1.5 %s"
                         % (gp_quote(dat), i, c.colour,
                            "notitle" if c.rated else "title " + gp_quote(legend)))
    if any(c.bounds for c in curves):
        plots.append("NaN with points lc rgb 'black' pt 10 ps 1.5 title "
                     "'no decoded error: 95 % upper bound (arrow down)'")

    script = ["set encoding utf8", "set logscale y", "set format y '10^{%L}'", "set grid",
              "set yrange [%g:%g]" % (bottom, top), "set xrange [%g:%g]" % (x_lo, x_hi),
              "set key below maxrows 4"]
    if program == "bexlo":
        off = 0.0
        if x_name == "AN_dB" and len(rates) == 1:
            off = 10 * math.log10(next(iter(rates)))      # AN = Eb/N0 + 10 log10 R
        script += [
            "set xlabel %s" % gp_quote("Eb/N0 (dB)" if x_name == "EbN0_dB" else
                                       "AN = Es/N0 per channel symbol (dB)"),
            "set ylabel 'bit error rate after the decoder'",
            "set title %s" % gp_quote(title or "bexlo: bit error rate, 95 % intervals over runs"),
            "set samples 400"]
        if x_name == "EbN0_dB" or len(rates) == 1:
            arg = "x" if off == 0 else "(x%+g)" % -off
            plots.append("0.5*erfc(sqrt(10**(%s/10))) with lines lc rgb 'gray40' dt 3 "
                         "title 'uncoded BPSK, Q(sqrt(2 Eb/N0))'" % arg)
        for rate in sorted(rates):
            an = stats.capacity_limit(rate, quantiser)
            at = an if x_name == "AN_dB" else an - 10 * math.log10(rate)
            text = "capacity limit, 16-level channel, R = %g: %.2f dB" % (rate, at)
            if x_lo <= at <= x_hi:
                script.append("set arrow from %g, graph 0 to %g, graph 1 nohead lc rgb 'gray20' "
                              "dt 2 lw 2" % (at, at))
            else:
                text += " (%s of the plot)" % ("left" if at < x_lo else "right")
            plots.append("NaN with lines lc rgb 'gray20' dt 2 lw 2 title %s" % gp_quote(text))
    else:
        if log_x:
            # A decade or less of thresholds: gnuplot would label one tic.
            tics = [m * 10 ** e for e in range(-1, 4) for m in (1, 2, 5)
                    if x_lo <= m * 10 ** e <= x_hi]
            script += ["set logscale x"]
            if tics:
                script += ["set xtics (%s)" % ", ".join("%g" % v for v in tics)]
        channel = channels.pop() if len(channels) == 1 else None
        what = {"default": " \u2014 information symbols err at P/1024",
                "symmetric": " \u2014 every symbol errs at P/1000"}.get(channel, "")
        script += [
            "set xlabel %s" % gp_quote("threshold P (per mille)" + what),
            "set ylabel 'decoded error rate (information symbols)'",
            "set title %s" % gp_quote(title or "tilmar: decoded error rate, 95 % intervals over runs")]
        for n, (name, colour, pts) in enumerate(references):
            i = block("%s: channel symbol error rate (uncoded)" % name, pts)
            plots.append("%s index %d using 1:2 with lines lt %d dt 3 lw 1 %s"
                         % (gp_quote(dat), i, colour,
                            "title " + gp_quote("uncoded: the channel's own symbol error rate") if n == 0
                            else "notitle"))
    text = "\n".join(script) + "\nplot " + ", \\\n     ".join(plots) + "\n"
    try:
        write_atomic(dat, "\n".join(lines_out) + "\n")
        write_atomic(stem + ".gp", text)
    except ToolError as e:
        return e.message
    return run_gnuplot(text, stem, SIZE)
