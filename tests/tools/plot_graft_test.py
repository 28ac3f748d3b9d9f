#!/usr/bin/env python3
"""Checks tools/plot_graft.py: valid PNG and SVG, and plotted data equal to
the summary lines of the graft.c files given."""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "plot_graft.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import mtdplot  # noqa: E402

HAND_MADE = ("\n new!!->  260 3.214e-02 400000 20000 12850  wdist=0  itert=8"
             "\n new!!->  220 1.100e-03 400000 9000 440  wdist=0  itert=8"
             "\n new!!->  180 0.000e+00 400000 100 0  wdist=0  itert=8")


def data_rows(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                label, nnpp, _p_ch, p_dec, y, zero = line.rsplit(None, 5)
                rows.append((label.strip('"'), int(nnpp), float(p_dec), float(y), int(zero)))
    return rows


class PlotGraft(unittest.TestCase):
    def run_tool(self, tmp, *inputs):
        out = os.path.join(tmp, "plot")
        r = subprocess.run([sys.executable, TOOL, "-o", out, *inputs], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out + ".png", "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        svg = ET.parse(out + ".svg").getroot()
        self.assertTrue(svg.tag.endswith("svg"))
        return out, r

    def test_zero_rate_pass_is_kept_at_the_bottom(self):
        with tempfile.TemporaryDirectory() as tmp:
            run = os.path.join(tmp, "runA")
            os.mkdir(run)
            with open(os.path.join(run, "graft.c"), "w") as f:
                f.write(HAND_MADE)
            out, _ = self.run_tool(tmp, os.path.join(run, "graft.c"))
            rows = data_rows(out + ".dat")
            self.assertEqual([r[:3] for r in rows],
                             [("runA", 260, 3.214e-02), ("runA", 220, 1.1e-03), ("runA", 180, 0.0)])
            zero = rows[2]
            self.assertEqual(zero[4], 1)
            self.assertGreater(zero[3], 0)
            self.assertLess(zero[3], 1.1e-03)
            with open(out + ".svg") as f:
                self.assertIn("runA: no decoded error", f.read())

    def test_two_runs_labelled_and_nan_pass_left_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = os.path.join(tmp, "a.c")
            b = os.path.join(tmp, "b.c")
            with open(a, "w") as f:
                f.write(HAND_MADE)
            with open(b, "w") as f:
                f.write("\n new!!->  260 -nan 0 0 0  wdist=0  itert=3"
                        "\n new!!->  240 5.000e-02 1000 60 50  wdist=0  itert=3")
            out, r = self.run_tool(tmp, "first=" + a, "second=" + b)
            labels = [row[0] for row in data_rows(out + ".dat")]
            self.assertEqual(labels, ["first"] * 3 + ["second"])
            self.assertIn("no rate", r.stderr)

    def test_stored_example_results(self):
        example = os.path.join(ROOT, "examples", "tilmar", "expected", "graft.c")
        if not os.path.exists(example):
            self.skipTest("no stored example results")
        with tempfile.TemporaryDirectory() as tmp:
            out, _ = self.run_tool(tmp, "example=" + example)
            with open(example, encoding="latin-1") as f:
                lines = [l for l in f.read().split("\n") if l.strip()]
            rows = data_rows(out + ".dat")
            self.assertEqual(len(rows), len(lines))
            for line, row in zip(lines, rows):
                self.assertEqual(int(line.split()[1]), row[1])
                self.assertEqual(float(line.split()[2]), row[2])

    def test_pass_that_decided_nothing_is_not_error_free(self):
        # -0 (no symbol decided, no error), a negative rate (errors over a
        # negative divisor) and inf: none of them is an error-free pass.
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "g.c")
            with open(path, "w") as f:
                f.write("\n new!!->  260 2.000e-01 1000 210 200  wdist=0  itert=3"
                        "\n new!!->  240 -0.000e+00 100 0 0  wdist=0  itert=3"
                        "\n new!!->  220 -5.000e-01 100 10 10  wdist=0  itert=3"
                        "\n new!!->  200 inf 0 3 3  wdist=0  itert=3"
                        "\n new!!->  180 0.000e+00 1000 0 0  wdist=0  itert=3")
            out, r = self.run_tool(tmp, "g=" + path)
            rows = data_rows(out + ".dat")
            self.assertEqual([(row[1], row[4]) for row in rows], [(260, 0), (180, 1)])
            for nnpp in (240, 220, 200):
                self.assertIn(f"nnpp={nnpp} decided no symbols", r.stderr)

    def test_error_free_passes_of_several_files_apart(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name in ("a.c", "b.c", "c.c"):
                paths.append(os.path.join(tmp, name))
                with open(paths[-1], "w") as f:
                    f.write(HAND_MADE)
            out, _ = self.run_tool(tmp, *["%s=%s" % (n, p) for n, p in zip("abc", paths)])
            zeros = [row for row in data_rows(out + ".dat") if row[4] == 1]
            self.assertEqual([row[0] for row in zeros], ["a", "b", "c"])
            heights = [row[3] for row in zeros]
            self.assertEqual(len(set(heights)), 3, heights)
            self.assertTrue(all(h < 1.1e-03 for h in heights), heights)

    def test_error_free_pass_is_an_upper_bound(self):
        # The arrow of each file starts at the pass's 95 % upper bound,
        # -ln(0.025) / 400000 for independent errors, and ends at the
        # plotted height.
        import math
        import plot_graft
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "g.c")
            with open(path, "w") as f:
                f.write(HAND_MADE)
            out, _ = self.run_tool(tmp, "a=" + path, "b=" + path)
            zeros = [row for row in data_rows(out + ".dat") if row[4] == 1]
            for index, row in enumerate(zeros):
                self.assertAlmostEqual(row[3] / plot_graft.tip_factor(index) * 400000,
                                       -math.log(0.025), places=5)
            with open(out + ".svg") as f:
                self.assertIn("b: no decoded error, 95 % upper bound", f.read())

    def test_empty_or_unreadable_file_is_a_plain_message(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty = os.path.join(tmp, "empty.c")
            open(empty, "w").close()
            cases = [(empty, "empty.c is empty: no pass has finished yet"),
                     (os.path.join(tmp, "missing.c"), "cannot read " + os.path.join(tmp, "missing.c")
                      + ": No such file or directory"),
                     (tmp, "cannot read " + tmp + ": Is a directory")]
            for path, message in cases:
                with self.subTest(path=path):
                    r = subprocess.run([sys.executable, TOOL, "-o", os.path.join(tmp, "x"), path],
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn(message, r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
                    self.assertFalse(os.path.exists(os.path.join(tmp, "x.png")))

    def test_malformed_input_is_an_error(self):
        # (a summary line whose rate is no number is no summary line)
        for text in ("\n something else\n", "\n new!!->  260 abc 1 2 3  wdist=0  itert=1\n"):
            with self.subTest(text=text), tempfile.TemporaryDirectory() as tmp:
                bad = os.path.join(tmp, "bad.c")
                with open(bad, "w") as f:
                    f.write(text)
                r = subprocess.run([sys.executable, TOOL, "-o", os.path.join(tmp, "x"), bad],
                                   capture_output=True, text=True)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("bad.c:2: not a summary line", r.stderr)
                self.assertNotIn("Traceback", r.stderr)


class UnwrittenPicture(unittest.TestCase):
    """gnuplot ends with status 0 when it cannot write its file (a full
    disk): the picture counts only when it is whole."""

    def test_full_disk_is_a_failure(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for ext in ("png", "svg"):
            with self.subTest(ext), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "g.c")
                with open(path, "w") as f:
                    f.write(HAND_MADE)
                out = os.path.join(tmp, "plot")
                os.symlink("/dev/full", out + "." + ext)
                r = subprocess.run([sys.executable, TOOL, "-o", out, path],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, f"plot_graft: gnuplot failed: {out}.{ext} is not a plain file\n")
                self.assertEqual(r.stdout, "")

    def test_whole_cut_empty_and_missing_pictures(self):
        with tempfile.TemporaryDirectory() as tmp:
            stem = os.path.join(tmp, "p")
            self.assertIsNone(mtdplot.run_gnuplot("plot x", stem, "300,200"))
            for ext in ("png", "svg"):
                whole = f"{stem}.{ext}"
                self.assertIsNone(mtdplot.output_fault(whole))
                with open(whole, "rb") as f:
                    data = f.read()
                # One byte short of the end chunk or of the closing tag.
                short = data[:-1] if ext == "png" else data[:data.rindex(b"</svg>") + 5]
                cases = [(short, "is incomplete"), (data[:len(data) // 2], "is incomplete"),
                         (data[:8], "is incomplete"), (b"", "is empty")]
                for content, fault in cases:
                    with self.subTest(ext=ext, size=len(content)):
                        cut = os.path.join(tmp, f"cut.{ext}")
                        with open(cut, "wb") as f:
                            f.write(content)
                        self.assertEqual(mtdplot.output_fault(cut), f"{cut} {fault}")
                missing = os.path.join(tmp, f"missing.{ext}")
                self.assertEqual(mtdplot.output_fault(missing),
                                 f"{missing} was not written (No such file or directory)")


if __name__ == "__main__":
    unittest.main()
