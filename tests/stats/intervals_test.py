#!/usr/bin/python3
"""run_interval, paired_compare and the mtdstats command line on small
hand-made sets of runs: no error, one run, unequal lengths, one burst."""

import math
import os
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from mtd import stats  # noqa: E402
import mtdstats  # noqa: E402

NO_EVENT = -math.log(0.025)   # 97.5 % Poisson upper bound of no event: 3.689


class RunInterval(unittest.TestCase):
    def test_quantiles(self):
        for p, df, value in ((0.975, 1, 12.7062047), (0.975, 9, 2.2621572), (0.975, 39, 2.0226909),
                             (0.95, 4, 2.1318468), (0.975, 10 ** 7, 1.9599640)):
            with self.subTest(df=df):
                self.assertAlmostEqual(stats.t_quantile(p, df), value, places=6)

    def test_no_error_is_an_upper_bound(self):
        for assumed, factor in ((1.0, 1.0), (9.0, 9.0)):
            with self.subTest(assumed=assumed):
                r = stats.run_interval([0, 0, 0], [1000, 3000, 0], assumed_dispersion=assumed)
                self.assertTrue(r["upper_only"])
                self.assertEqual((r["rate"], r["lo"], r["dispersion"]), (0.0, 0.0, None))
                self.assertAlmostEqual(r["hi"], NO_EVENT * factor / 4000, places=15)
                self.assertIn("upper bound assuming errors independent (dispersion %g)" % assumed,
                              r["assumes"])

    def test_one_run_assumes_independent_errors(self):
        r = stats.run_interval([4], [1000])
        self.assertIsNone(r["dispersion"])
        self.assertFalse(r["upper_only"])
        self.assertEqual(r["assumes"], "one run: errors independent (dispersion 1)")
        z = 1.959963985
        self.assertAlmostEqual(r["lo"], 4 * (1 - 1 / 36 - z / 6) ** 3 / 1000, places=9)
        self.assertAlmostEqual(r["hi"], 5 * math.exp(z / math.sqrt(5)) / 1000, places=9)

    def test_unequal_lengths(self):
        # Rate 12 / 6000 = 0.002; expected counts 2, 4, 6 against 0, 4, 8:
        # dispersion (4/2 + 0 + 4/6) / 2 = 4/3.
        r = stats.run_interval([0, 4, 8, 0], [1000, 2000, 3000, 0])
        self.assertEqual(r["rate"], 0.002)
        self.assertAlmostEqual(r["dispersion"], 4 / 3, places=12)
        t = stats.t_quantile(0.975, 2)
        d, c = 4 / 3, 12 * 3 / 4
        self.assertAlmostEqual(r["lo"], d * c * (1 - 1 / (9 * c) - t / (3 * math.sqrt(c))) ** 3 / 6000,
                               places=12)
        self.assertAlmostEqual(r["hi"], (12 + d) / 6000 * math.exp(t * math.sqrt(d / (12 + d))),
                               places=12)
        # The same runs in other units: the same interval, scaled.
        s = stats.run_interval([0, 4, 8], [10, 20, 30])
        self.assertAlmostEqual(s["hi"], r["hi"] * 100, places=10)
        self.assertAlmostEqual(s["lo"], r["lo"] * 100, places=10)

    def test_one_burst_counts_as_one_event(self):
        # 30 errors, all in one of 10 runs: the dispersion is 30, the
        # errors are worth one event, and the interval is wide; spread
        # evenly the same 30 errors give a narrow one.
        burst = stats.run_interval([30] + [0] * 9, [10 ** 6] * 10)
        self.assertAlmostEqual(burst["dispersion"], 30.0, places=9)
        even = stats.run_interval([3] * 10, [10 ** 6] * 10)
        self.assertEqual(even["dispersion"], 0.0)
        self.assertEqual(burst["rate"], even["rate"])
        self.assertGreater(burst["hi"] / burst["rate"], 9)
        self.assertLess(burst["lo"] / burst["rate"], 0.01)
        lo, hi = stats.bit_interval(30, 10 ** 7)
        self.assertLess(even["lo"], lo)     # dispersion taken as at least 1
        self.assertGreater(even["hi"], hi)
        self.assertLess(even["hi"] / even["rate"], 1.6)

    def test_bad_runs_refused(self):
        for counts, lengths in (([1, 2], [10]), ([11], [10]), ([-1], [10]), ([1], [-10])):
            with self.subTest(counts=counts, lengths=lengths):
                self.assertRaises(ValueError, stats.run_interval, counts, lengths)
        r = stats.run_interval([0, 0], [0, 0])
        self.assertEqual((r["rate"], r["lo"], r["hi"]), (None, None, None))


class PairedCompare(unittest.TestCase):
    CASES = [
        # a counts, b counts, lengths, verdict
        ([0] * 10, [0] * 10, [1000] * 10, "undecided"),
        ([1] * 10, [0] * 10, [1000] * 10, "b"),
        ([0] * 10, [1] * 10, [1000] * 10, "a"),
        ([5, 0, 9, 1, 0, 3, 0, 7, 2, 0], [0, 6, 1, 4, 2, 0, 8, 0, 3, 5], [1000] * 10, "undecided"),
        ([30, 20, 35, 50, 28], [3, 1, 4, 6, 2], [1000, 500, 1000, 2000, 800], "b"),
    ]

    def test_verdicts(self):
        for a, b, lengths, verdict in self.CASES:
            with self.subTest(a=a, b=b):
                r = stats.paired_compare(a, b, lengths)
                self.assertEqual(r["verdict"], verdict)
                self.assertAlmostEqual(r["diff"], (sum(a) - sum(b)) / sum(lengths), places=15)
                self.assertLessEqual(r["lo"], r["diff"])
                self.assertGreaterEqual(r["hi"], r["diff"])

    def test_one_run_gives_no_interval(self):
        r = stats.paired_compare([40], [0], [1000])
        self.assertEqual(r, {"diff": 0.04, "lo": None, "hi": None, "verdict": "undecided"})
        self.assertRaises(ValueError, stats.paired_compare, [1, 2], [1], [10, 10])


class CommandLine(unittest.TestCase):
    TOOL = os.path.join(ROOT, "tools", "mtdstats.py")

    def run_tool(self, *args):
        return subprocess.run([sys.executable, self.TOOL, *args], capture_output=True, text=True)

    def test_interval_lines(self):
        r = self.run_tool("interval", "0/1000", "4/2000", "8/3000")
        self.assertEqual(r.returncode, 0, r.stderr)
        res = stats.run_interval([0, 4, 8], [1000, 2000, 3000])
        lo, hi = stats.bit_interval(12, 6000)
        self.assertEqual(r.stdout.splitlines(), [
            "runs 3  errors 12  decided 6000  rate 2.0000e-03",
            "95 %% interval %.4e .. %.4e  dispersion 1.33  (%s)" % (res["lo"], res["hi"], stats.METHOD),
            "counting bits as independent: %.4e .. %.4e" % (lo, hi)])
        r = self.run_tool("interval", "0/1000", "0/1000")
        self.assertEqual(r.stdout.splitlines()[1], "95 %% upper bound %.4e (no decoded error: upper "
                         "bound assuming errors independent (dispersion 1))" % (NO_EVENT / 2000))

    def test_bad_arguments(self):
        for args, message in ((("interval", "3/x"), "decided of '3/x' must be a number, not 'x'"),
                              (("interval", "5/4"), "'5/4' has more errors than decisions"),
                              (("interval", "0/0"), "no run decided anything"),
                              (("capacity", "2"), "RATE must lie in (0, 1], not '2'"),
                              (("median",), "unknown command 'median' (interval, capacity)")):
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", "mtdstats: %s\n" % message))

    def test_old_names_still_importable(self):
        self.assertIs(mtdstats.clopper_pearson, stats.clopper_pearson)
        self.assertEqual(mtdstats.INTERVAL_NAME, stats.INTERVAL_NAME)


if __name__ == "__main__":
    unittest.main()
