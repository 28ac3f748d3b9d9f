#!/usr/bin/python3
"""tools/mtdplot.py curve and overlay on small results.csv fixtures: whole
pictures, the iterations chosen, the bounds of points without decoded
error, the references and the axes; refusals in one line."""

import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "mtdplot.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from mtd import plots, stats  # noqa: E402

BEXLO = os.path.join(HERE, "fixtures", "bexlo_results.csv")
BEXLO_B = os.path.join(HERE, "fixtures", "bexlo_results_b.csv")
TILMAR = os.path.join(HERE, "fixtures", "tilmar_results.csv")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def blocks(dat):
    """The .dat file's blocks: {comment: [[numbers], ...]}."""
    out = {}
    for chunk in read(dat).split("\n\n\n"):
        lines = [l for l in chunk.split("\n") if l]
        comment = [l for l in lines if l.startswith("# ")][-1][2:]
        out[comment] = [[float(v) for v in l.split()] for l in lines if not l.startswith("#")]
    return out


def rows_of(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is missing: the pictures are not drawn")
class Drawn(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def draw(self, *args):
        out = os.path.join(self.tmp.name, "p")
        r = subprocess.run([sys.executable, TOOL, *args, "-o", out + ".png"],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, "wrote %s.png, %s.svg, %s.dat and %s.gp\n" % ((out,) * 4))
        for ext in ("png", "svg"):
            self.assertIsNone(plots.output_fault(out + "." + ext))
        return out

    def test_bexlo_curve(self):
        out = self.draw("curve", BEXLO)
        gp = read(out + ".gp")
        # Default: the first and the last iteration.
        self.assertIn('title "rate 1/2, iteration 1"', gp)
        self.assertIn('title "rate 1/2, iteration 3"', gp)
        self.assertNotIn("iteration 2", gp)
        # The point at 3.5 dB without decoded error after iteration 3: an
        # arrow down from its upper bound.
        bound = [r for r in rows_of(BEXLO) if r["upper_only"] == "1" and r["iteration"] == "3"]
        self.assertEqual(blocks(out + ".dat")["rate 1/2, iteration 3: no decoded error, upper bound"],
                         [[3.5, float(bound[0]["hi"])]])
        self.assertIn("using 1:2:(0):(-0.7*$2) with vectors", gp)
        self.assertIn("title 'no decoded error: 95 % upper bound (arrow down)'", gp)
        # x fitted to the data (2 .. 3.5 dB), the capacity limit off it.
        limit = stats.capacity_limit(0.5) - 10 * math.log10(0.5)
        self.assertIn("set xrange [1.925:3.575]", gp)
        self.assertIn("capacity limit, 16-level channel, R = 0.5: %.2f dB (left of the plot)" % limit, gp)
        self.assertIn("0.5*erfc(sqrt(10**(x/10)))", gp)
        self.assertIn('set xlabel "Eb/N0 (dB)"', gp)
        # Same rows, same script and points.
        dat = read(out + ".dat")
        self.draw("curve", BEXLO)
        self.assertEqual((read(out + ".gp"), read(out + ".dat")), (gp, dat))

    def test_iterations_and_x_range_chosen(self):
        out = self.draw("curve", BEXLO, "--iterations", "2", "--xrange=-1:4")
        gp = read(out + ".gp")
        self.assertIn('title "rate 1/2, iteration 2"', gp)
        self.assertNotIn("iteration 1", gp)
        self.assertIn("set xrange [-1:4]", gp)
        limit = stats.capacity_limit(0.5) - 10 * math.log10(0.5)
        self.assertIn("set arrow from %g, graph 0 to %g, graph 1" % (limit, limit), gp)
        self.assertNotIn("of the plot", gp)

    def test_results_json_draws_alike(self):
        path = os.path.join(self.tmp.name, "results.json")
        with open(path, "w") as f:
            json.dump({"tool": "mtdsweep", "rows": rows_of(BEXLO)}, f)
        first = read(self.draw("curve", BEXLO) + ".dat")
        self.assertEqual(read(self.draw("curve", path) + ".dat"), first)

    def test_tilmar_axis_and_channel_reference(self):
        out = self.draw("curve", TILMAR)
        gp = read(out + ".gp")
        self.assertIn('set xlabel "threshold P (per mille) \u2014 information symbols err at P/1024"',
                      gp)
        self.assertNotIn("set logscale x", gp)      # 30 .. 60: less than a decade
        reference = blocks(out + ".dat")["NQ=2 rate 1/2: channel symbol error rate (uncoded)"]
        self.assertEqual(reference, [[float(r["P_permille"]), float(r["channel_rate"])]
                                     for r in reversed(rows_of(TILMAR)) if r["iteration"] == "1"])
        self.assertIn("title \"uncoded: the channel's own symbol error rate\"", gp)
        # The same runs on the symmetric channel, thresholds over a decade.
        rows = rows_of(TILMAR)
        for r in rows:
            r["channel"] = "symmetric"
            r["P_permille"] = str(int(r["P_permille"]) // 10 if r["P_permille"] == "30" else r["P_permille"])
        stem = os.path.join(self.tmp.name, "sym")
        self.assertIsNone(plots.draw_curves(rows, stem))
        gp = read(stem + ".gp")
        self.assertIn('set xlabel "threshold P (per mille) \u2014 every symbol errs at P/1000"', gp)
        self.assertIn("set logscale x", gp)

    def test_overlay_names_files_when_labels_clash(self):
        gp = read(self.draw("overlay", "A=" + BEXLO, "B=" + BEXLO_B) + ".gp")
        for name in ("A: rate 1/2, iteration 1", "B: rate 1/2, iteration 3"):
            self.assertIn('title "%s"' % name, gp)
        rows = rows_of(BEXLO_B)
        for r in rows:
            r["variant"] = "rate 1/2, wide"
        stem = os.path.join(self.tmp.name, "two")
        self.assertIsNone(plots.draw_overlay([("A", rows_of(BEXLO)), ("B", rows)], stem))
        gp = read(stem + ".gp")
        self.assertIn('title "rate 1/2, iteration 1"', gp)
        self.assertIn('title "rate 1/2, wide, iteration 3"', gp)


class Refused(unittest.TestCase):
    def run_tool(self, *args, env=None):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "p")
            r = subprocess.run([sys.executable, TOOL, *args, "-o", out + ".png"],
                               capture_output=True, text=True, env=env)
            self.assertEqual(os.listdir(tmp), [])
        self.assertEqual(r.stdout, "")
        return r.returncode, r.stderr

    def test_bad_input_is_one_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            short = os.path.join(tmp, "short.csv")
            with open(short, "w") as f:
                f.write("program,variant,x_name,iteration,decided,errors,rate,lo\n"
                        "bexlo,a,EbN0_dB,1,10,0,0,0\n")
            missing = os.path.join(tmp, "missing.csv")
            cases = [
                (("curve", missing), 2, "%s: No such file or directory" % missing),
                (("curve", short), 2, "%s: row 2 has no column hi, upper_only" % short),
                (("curve", BEXLO, "--iterations", "1,x"),
                 2, "--iterations must be numbers separated by commas, not '1,x'"),
                (("curve", BEXLO, "--xrange", "4:1"), 2, "--xrange must be LO:HI with LO < HI, not '4:1'"),
                (("curve", BEXLO, TILMAR), 2, "curve draws one results file; overlay draws several"),
                (("overlay", BEXLO, TILMAR), 1, "no plot: cannot draw bexlo and tilmar together"),
                (("curve", BEXLO, "--iterations", "7"), 1, "no plot: no row of iteration 7"),
            ]
            if not shutil.which("gnuplot"):
                cases = [c for c in cases if c[1] == 2]
            for args, status, message in cases:
                with self.subTest(args=args):
                    self.assertEqual(self.run_tool(*args), (status, "mtdplot: %s\n" % message))

    def test_no_gnuplot(self):
        env = dict(os.environ, PATH=os.path.join(ROOT, "no-such-folder"))
        self.assertEqual(self.run_tool("curve", BEXLO, env=env),
                         (1, "mtdplot: no plot: gnuplot is missing (apt-get install gnuplot-nox)\n"))


if __name__ == "__main__":
    unittest.main()
