#!/usr/bin/env python3
"""Checks tools/mtdsweep.py and its modules: the interval and the channel
references against known values, the output reader against the examples'
stored outputs, distinct seeds, a tilmar point that counts every seed's pass
at P, the same tables with 1 and 2 workers and under mpirun, the tables
after an interrupt and the resumed sweep, bexlo's Eb/N0 values and coarse
channels, refused plans, and what cmake --install puts in a prefix.

Usage: sweep_test.py TILMAR_EXE BEXLO_EXE [BUILD_DIR]  (BUILD_DIR: also
check what cmake --install puts in a prefix)
"""

import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
SWEEP = os.path.join(TOOLS, "mtdsweep.py")
sys.path.insert(0, TOOLS)
import mtdresults  # noqa: E402
import mtdstats    # noqa: E402
from mtd import runs, seeds  # noqa: E402

EXE = {}
BUILD_DIR = None

BEXLO_PLAN = {"program": "bexlo", "seed": 5, "base": {"ndkdd": 20000, "iterat": 6},
              "AN": [2.0, 3.0, 4.0], "min_errors": 30, "min_runs": 2, "max_runs": 4}


def rate_half(**params):
    with open(os.path.join(ROOT, "examples", "tilmar", "rate_half.json")) as f:
        desc = json.load(f)
    for key in ("kst", "kst1", "nnppmin", "nnppend", "errlim", "nnpp"):
        desc["params"].pop(key, None)
    desc["params"].update(params)
    return desc


def tilmar_plan():
    return {"program": "tilmar", "seed": 3, "base": rate_half(ndkdd=20000), "P": [20, 60, 260],
            "channel": "symmetric", "min_errors": 10 ** 6, "min_runs": 1, "max_runs": 3,
            "variants": [{"label": "margins 4 3 2 1"},
                         {"label": "margins 0", "margins": [0] * 8}]}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def build_folder(tmp):
    """A build-like folder BUILD/<program>/<program> with the programs under test."""
    build = os.path.join(tmp, "build")
    for name in ("tilmar", "bexlo"):
        if not os.path.isdir(os.path.join(build, name)):
            os.makedirs(os.path.join(build, name))
            os.symlink(EXE[name], os.path.join(build, name, name))
    return build


def mpi_env():
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_rmaps_base_oversubscribe="1")
    return env


def mpi_missing():
    if not shutil.which("mpirun"):
        return "mpirun is missing (apt-get install openmpi-bin python3-mpi4py)"
    r = subprocess.run(["/usr/bin/python3", "-c", "import mpi4py"], capture_output=True)
    if r.returncode != 0:
        return "/usr/bin/python3 cannot import mpi4py (apt-get install python3-mpi4py)"
    return None


class Interval(unittest.TestCase):
    def test_clopper_pearson_known_values(self):
        # (errors, trials, low, high): published exact intervals, and the
        # closed forms 1 - 0.025^(1/n) for no error and 0.025^(1/n) for all.
        cases = [
            (0, 10, 0.0, 1 - 0.025 ** (1 / 10)),
            (0, 3000000, 0.0, 1 - 0.025 ** (1 / 3000000)),
            (10, 10, 0.025 ** (1 / 10), 1.0),
            (1, 10, 0.0025286, 0.4450161),
            (5, 10, 0.1870860, 0.8129140),
            (50, 100, 0.3983211, 0.6016789),
        ]
        for k, n, low, high in cases:
            with self.subTest(k=k, n=n):
                got = mtdstats.clopper_pearson(k, n)
                if low == 0:
                    self.assertEqual(got[0], 0.0)
                else:
                    self.assertAlmostEqual(got[0] / low, 1.0, places=4)
                self.assertAlmostEqual(got[1] / high, 1.0, places=4)

    def test_bounds_leave_two_and_a_half_per_cent_each_side(self):
        # The defining property, by exact binomial sums: at the lower bound
        # P(X >= k) = 0.025, at the upper bound P(X <= k) = 0.025.
        def pmf(i, n, p):
            return math.comb(n, i) * p ** i * (1 - p) ** (n - i)
        for k, n in [(3, 1000), (1, 50), (17, 400), (40, 41)]:
            with self.subTest(k=k, n=n):
                low, high = mtdstats.clopper_pearson(k, n)
                self.assertAlmostEqual(1 - sum(pmf(i, n, low) for i in range(k)), 0.025, places=9)
                self.assertAlmostEqual(sum(pmf(i, n, high) for i in range(k + 1)), 0.025, places=9)

    def test_interval_holds_the_rate_at_large_counts(self):
        low, high = mtdstats.clopper_pearson(101, 182000000)
        self.assertLess(low, 101 / 182000000)
        self.assertGreater(high, 101 / 182000000)
        # Close to the normal approximation at this count.
        self.assertAlmostEqual(low * 182000000, 101 - 1.96 * math.sqrt(101), delta=4)

    def test_uncoded_bpsk(self):
        self.assertAlmostEqual(mtdstats.bpsk_ber(0.0), 0.0786496, places=6)
        self.assertAlmostEqual(mtdstats.bpsk_ber(9.6) / 1.0e-5, 0.97, places=2)

    def test_quantised_capacity_as_bexlo_prints_it(self):
        # The stored example at AN = 2.5 dB: the 16-level report and the
        # three quantiser variants (5 % narrower steps each).
        text = read(os.path.join(ROOT, "examples", "bexlo", "expected", "bexlot.c")).decode("latin-1")
        printed = [float(x) for x in re.findall(r"channel capacity C16=(\S+)", text)]
        self.assertEqual(len(printed), 4)
        for ikl, value in zip([0, 0, 1, 2], printed):
            self.assertAlmostEqual(mtdstats.quantised_capacity(2.5, ikl), value, delta=1.5e-5)
        # The limit: capacity equals the rate there.
        an = mtdstats.capacity_limit(0.5, 2)
        self.assertAlmostEqual(mtdstats.quantised_capacity(an, 2), 0.5, places=9)
        self.assertTrue(-3.5 < an < -2.0, an)


class Reader(unittest.TestCase):
    def test_bexlo_stored_outputs(self):
        r = mtdresults.read_bexlo(os.path.join(ROOT, "examples", "bexlo", "expected"))
        self.assertEqual(r["mc4"], [1000000, 29596, 29743, 0, 0, 4288, 2303, 1613, 1089, 735,
                                    521, 334, 257, 212, 197, 0, 0])
        self.assertEqual((r["ndkdd"], r["iterat"], r["nk"], r["nr"], r["AN"]), (1000000, 10, 1, 1, 2.5))
        self.assertEqual((r["info"], r["channel_errors"]), (1000000, 29596))
        self.assertEqual(r["errors"][-1], 197)
        self.assertEqual(len(r["errors"]), 10)
        self.assertEqual(r["capacity16"], 0.884329)

    def test_tilmar_stored_outputs(self):
        expected = os.path.join(ROOT, "examples", "tilmar", "expected")
        passes = mtdresults.read_tilmar(expected)
        self.assertEqual([p["nnpp"] for p in passes], [260, 228, 196, 164, 132, 100, 68, 36, 4])
        console = read(os.path.join(expected, "console.txt")).decode("latin-1")
        p_ch = [float(x) for x in re.findall(r"channel error   p = (\S+)", console)]
        self.assertEqual(len(p_ch), 9)
        for p, printed in zip(passes, p_ch):
            with self.subTest(nnpp=p["nnpp"]):
                self.assertEqual(p["info"], 200000)
                self.assertEqual("%e" % (p["channel_errors"] / p["info"]), "%e" % printed)
                self.assertEqual(p["errors"][-1], p["after"])
                self.assertEqual(len(p["errors"]), 8)
                # The program's own decoded rate: errors over the decided symbols.
                self.assertEqual("%8.3e" % (p["after"] / p["decided"][-1]), "%8.3e" % p["p_dec"])
        self.assertEqual(passes[7]["errors"][-2:], [458, 455])
        self.assertEqual(passes[0]["decided"], [200000 - 18 * k for k in range(1, 9)])

    def test_incomplete_outputs_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            text = read(os.path.join(ROOT, "examples", "bexlo", "expected", "bexlot.c"))
            cases = {
                "cut before the closing counts": text[:text.rfind(b"decoder speed=")],
                "cut inside the counts": text[:text.rfind(b" 212 197")],
                "ended by a signal": text + b"\n bexlo: run ended by SIGINT (signal 2) before its end",
            }
            for name, data in cases.items():
                with self.subTest(name):
                    with open(os.path.join(tmp, "bexlot.c"), "wb") as f:
                        f.write(data)
                    with self.assertRaises(mtdresults.ResultError):
                        mtdresults.read_bexlo(tmp)
            expected = os.path.join(ROOT, "examples", "tilmar", "expected")
            shutil.copy(os.path.join(expected, "graft.c"), tmp)
            t = read(os.path.join(expected, "tilmart.c"))
            with open(os.path.join(tmp, "tilmart.c"), "wb") as f:
                f.write(t[:t.rfind(b" nnpp=4 --")])   # the last pass's report missing
            with self.assertRaises(mtdresults.ResultError):
                mtdresults.read_tilmar(tmp)


def csv_rows(path):
    with open(path) as f:
        lines = f.read().splitlines()
    header = lines[0].split(",")
    import csv
    return [dict(zip(header, r)) for r in csv.reader(lines[1:])]


def write_plan(tmp, plan, name="plan.json"):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        json.dump(plan, f)
    return path


def sweep_cmd(path, outdir, *extra, mpi=False):
    if mpi:
        return ["mpirun", "--oversubscribe", "-n", "3", SWEEP, path, outdir] + list(extra)
    return [sys.executable, SWEEP, path, outdir] + list(extra)


class Seeds(unittest.TestCase):
    def test_distinct_seeds_over_ten_thousand_runs(self):
        s = seeds.Seeds(7, 10000, up=4)
        pairs = [s.pair(n) for n in range(10000)]
        self.assertEqual(len({k for k, _ in pairs}), 10000)
        self.assertEqual(len({k for _, k in pairs}), 10000)
        self.assertTrue(all(1 <= k <= seeds.SPACE for k, _ in pairs))
        # kst1 leaves room for its growth over the passes of a run.
        self.assertTrue(all(1 <= k <= seeds.SPACE - 4 for _, k in pairs))
        # Another key, other seeds; the same key, the same seeds.
        self.assertNotEqual(pairs[:20], [seeds.Seeds(8, 10000, up=4).pair(n) for n in range(20)])
        self.assertEqual(pairs[:20], [seeds.Seeds(7, 10000, up=4).pair(n) for n in range(20)])

    def test_a_permutation_of_a_small_range(self):
        for n in (1, 2, 3, 1000, 1025):
            with self.subTest(n=n):
                p = seeds.Permutation("k", n)
                self.assertEqual(sorted(p(i) for i in range(n)), list(range(n)))

    def test_more_runs_than_seeds_are_refused(self):
        with self.assertRaisesRegex(seeds.SeedSpaceError, "2097152 runs, more than the 2097151 "
                                    r"distinct seeds .*key: seed 3"):
            seeds.Seeds(3, seeds.SPACE + 1)


class Sweeps(unittest.TestCase):
    def sweep(self, plan, outdir, *extra, mpi=False, env=None, tmp=None):
        path = write_plan(tmp, plan, "plan_%s.json" % plan["program"])
        r = subprocess.run(sweep_cmd(path, outdir, *extra, mpi=mpi), capture_output=True,
                           text=True, env=env, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def test_tilmar_point_counts_every_seed(self):
        """Every run of a point is one seed; the point's counts are the sum
        of the passes at P of all its runs, the error-free ones too."""
        plan = tilmar_plan()
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            r = self.sweep(plan, out, "--workers", "2", "--build", build_folder(tmp), tmp=tmp)
            rows = csv_rows(os.path.join(out, "results.csv"))
            self.assertEqual(len(rows), 6 * 8)
            for point, (v, P) in enumerate([(0, 20), (0, 60), (0, 260), (1, 20), (1, 60),
                                            (1, 260)]):
                passes = []
                for j in range(3):
                    folder = os.path.join(out, "runs", "%03d" % point, "%04d" % j)
                    got = mtdresults.read_tilmar(folder)
                    # The pass at 260, then the pass at P; at 260 one pass.
                    self.assertEqual([p["nnpp"] for p in got], sorted({260, P}, reverse=True))
                    passes.append(got[-1])
                    self.assertEqual(got[-1]["info"], 20000)
                for row in [x for x in rows if x["point"] == str(point)]:
                    t = int(row["iteration"]) - 1
                    self.assertEqual(row["runs"], "3")
                    self.assertEqual(row["errors"], str(sum(p["errors"][t] for p in passes)))
                    self.assertEqual(row["decided"], str(sum(p["decided"][t] for p in passes)))
                    self.assertEqual(row["P_permille"], str(P))
                    self.assertEqual(row["complete"], "1")
                    self.assertEqual(row["channel_model"], "%.6e" % (P / 1000))
                    self.assertEqual(row["check_change"], "%.6e" % (P / 1000))
                    info = sum(p["info"] for p in passes)
                    self.assertEqual(row["channel_rate"],
                                     "%.6e" % (sum(p["channel_errors"] for p in passes) / info))
            # The seeds of a run from the plan's seed and its index alone.
            s = seeds.Seeds(3, 6 * 3, up=2)
            for point in range(6):
                for j in range(3):
                    with open(os.path.join(out, "runs", "%03d" % point, "%04d" % j,
                                           "tilmard.c")) as f:
                        text = f.read()
                    kst, kst1 = s.pair(point * 3 + j)
                    self.assertIn("\nkst=%d\nkst1=%d\n" % (kst, kst1), text)
            # One line per completed point on stderr.
            lines = [x for x in r.stderr.splitlines() if re.match(r"mtdsweep: margins", x)]
            self.assertEqual(len(lines), 6)

    def test_a_pass_at_P_cut_by_the_error_limit_is_made_again_whole(self):
        with tempfile.TemporaryDirectory() as tmp:
            desc = rate_half(ndkdd=5000, kst=11, kst1=12, nnpp=260, nnppmin=220, nnppend=40,
                             errlim=5)
            setup = {"program": "tilmar", "description": desc, "channel": "default", "P": 40}
            runner = runs.Runner(os.path.join(tmp, "cut"), EXE["tilmar"], lambda i, j: setup)
            res = runner.run(0, 0)
            self.assertTrue(res["redone"])
            self.assertEqual(res["info"], 5000)
            # The same seed without a limit gives the same pass.
            whole = dict(setup, description=rate_half(ndkdd=5000, kst=11, kst1=12, nnpp=260,
                                                      nnppmin=220, nnppend=40, errlim=10 ** 9))
            ref = runs.Runner(os.path.join(tmp, "whole"), EXE["tilmar"], lambda i, j: whole)
            res2 = ref.run(0, 0)
            self.assertFalse(res2["redone"])
            self.assertGreater(res2["errors"][-1], 5)
            for key in ("info", "channel_errors", "decided", "errors"):
                self.assertEqual(res[key], res2[key], key)

    def test_an_error_free_pass_at_260_counts_as_no_error_at_P(self):
        """tilmar makes no pass at P after an error-free pass at 260 (here
        150 steps: six decisions of the last iteration a run): the run still
        counts, with its errors at 260 before the last iteration."""
        plan = {"program": "tilmar", "seed": 3, "base": rate_half(ndkdd=150), "P": [40],
                "min_errors": 10 ** 6, "min_runs": 1, "max_runs": 6}
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            self.sweep(plan, out, "--workers", "2", "--build", build_folder(tmp), tmp=tmp)
            counted = []
            for j in range(6):
                passes = mtdresults.read_tilmar(os.path.join(out, "runs", "000", "%04d" % j))
                counted.append(passes[-1])
                if len(passes) == 1:
                    self.assertEqual(passes[0]["errors"][-1], 0)
                else:
                    self.assertEqual(passes[-1]["nnpp"], 40)
            inferred = sum(1 for p in counted if p["nnpp"] == 260)
            self.assertGreater(inferred, 0)
            self.assertLess(inferred, 6)
            for row in csv_rows(os.path.join(out, "results.csv")):
                t = int(row["iteration"]) - 1
                self.assertEqual((row["runs"], row["inferred_runs"]), ("6", str(inferred)))
                self.assertEqual(row["errors"], str(sum(p["errors"][t] for p in counted)))
                self.assertEqual(row["decided"], str(sum(p["decided"][t] for p in counted)))

    def test_local_and_mpi_give_the_same_tables_and_seeds(self):
        missing = mpi_missing()
        with tempfile.TemporaryDirectory() as tmp:
            build = build_folder(tmp)
            outs = {}
            for name, extra in (("one", ["--workers", "1"]), ("two", ["--workers", "2"])):
                outs[name] = os.path.join(tmp, name)
                self.sweep(BEXLO_PLAN, outs[name], "--build", build, *extra, tmp=tmp)
            if not missing:
                bin_dir = os.path.join(tmp, "bin")
                os.mkdir(bin_dir)
                os.symlink(EXE["bexlo"], os.path.join(bin_dir, "bexlo"))
                env = mpi_env()
                env["PATH"] = bin_dir + os.pathsep + env["PATH"]
                outs["mpi"] = os.path.join(tmp, "mpi")
                r = self.sweep(BEXLO_PLAN, outs["mpi"], mpi=True, env=env, tmp=tmp)
                # The live table under MPI too: a line per point.
                self.assertEqual(len([x for x in r.stderr.splitlines()
                                      if re.match(r"mtdsweep: \S.* +[234] +\d+ +\d+ ", x)]), 3)
            ref = outs.pop("one")
            kst = {}
            for name, out in [("one", ref)] + list(outs.items()):
                for dp, _, fs in os.walk(os.path.join(out, "runs")):
                    if "result.json" in fs:
                        with open(os.path.join(dp, "result.json")) as f:
                            res = json.load(f)
                        kst.setdefault(name, {})[(res["point"], res["run"])] = res["kst"]
            for name, out in outs.items():
                for f in ("results.csv", "results.json"):
                    self.assertEqual(read(os.path.join(ref, f)), read(os.path.join(out, f)),
                                     name + " " + f)
                common = set(kst["one"]) & set(kst[name])
                self.assertEqual({k: kst["one"][k] for k in common},
                                 {k: kst[name][k] for k in common})
            self.assertEqual(len(set(kst["one"].values())), len(kst["one"]))
            rows = csv_rows(os.path.join(ref, "results.csv"))
            for r in rows:
                self.assertEqual(r["x_name"], "AN_dB")
                self.assertEqual(r["EbN0_dB"], "%.4f" % (float(r["AN_dB"]) + 10 * math.log10(2)))
                self.assertEqual(r["channel"], "gaussian")
                self.assertEqual(r["channel_flag"], "")
                self.assertAlmostEqual(float(r["channel_model"]) /
                                       mtdstats.bpsk_ber(float(r["AN_dB"])), 1.0, places=6)
                self.assertLessEqual(float(r["lo"]), float(r["rate"]))
                self.assertLessEqual(float(r["rate"]), float(r["hi"]))
            for name in ("curve.png", "curve.svg"):
                self.assertTrue(os.path.getsize(os.path.join(ref, name)) > 1000)
        if missing:
            self.skipTest("the MPI engine is not tested: " + missing)

    def test_ebn0_values_are_converted_with_each_rate(self):
        plan = {"program": "bexlo", "seed": 2, "EbN0": [4.0], "min_errors": 0, "min_runs": 1,
                "max_runs": 1, "base": {"ndkdd": 2000, "iterat": 2},
                "variants": [{"label": "R=1/2"},
                             {"label": "R=1/3", "nr": 2,
                              "poly": [[0, 0, 0, 7, 33, 90, 112], [0, 1, 0, 2, 5, 15]]}]}
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            self.sweep(plan, out, "--build", build_folder(tmp), tmp=tmp)
            rows = csv_rows(os.path.join(out, "results.csv"))
            for point, rate in ((0, 1 / 2), (1, 1 / 3)):
                an = 4.0 + 10 * math.log10(rate)
                with open(os.path.join(out, "runs", "%03d" % point, "0000", "bexlod.c")) as f:
                    self.assertIn("\n AN=%r \n" % an, f.read())
                row = [r for r in rows if r["point"] == str(point)][0]
                self.assertEqual((row["x_name"], row["EbN0_dB"], row["AN_dB"]),
                                 ("EbN0_dB", "4.0000", "%.4f" % an))
            with open(os.path.join(out, "results.json")) as f:
                self.assertIn("AN = Eb/N0 + 10 log10(R)", " ".join(json.load(f)["notes"]))

    def test_tuned_decoders_from_a_tunings_best_json(self):
        """A tuning's best.json as the base: bexlo's lists (and a variant's
        own decp) reach the parameter file; tilmar's description keeps its
        settings, the sweep's passes replace its own."""
        lists = {"nmst": [7, 5, 3, 1] + [0] * 16, "nwwb": [1, 2, 3, 4] + [2] * 16}
        best = dict({"program": "bexlo", "AN": 3.0, "base": {"ndkdd": 2000, "iterat": 4},
                     "vary": ["nmst"], "nstep": 2}, **lists)
        desc = rate_half(ndkdd=3000, nnppmin=30, nnppend=5, errlim=7, kst=1, kst1=2)
        desc["margins"] = [5, 4, 3, 2, 1, 0, 0, 0]
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "best_b.json"), "w") as f:
                json.dump(best, f)
            with open(os.path.join(tmp, "best_t.json"), "w") as f:
                json.dump(desc, f)
            build = build_folder(tmp)
            plan = {"program": "bexlo", "base": "best_b.json", "AN": [3.0], "min_runs": 1,
                    "max_runs": 1, "min_errors": 0,
                    "variants": [{"label": "tuned"},
                                 {"label": "later", "decp": [0, 300, 600, 900, 1200]}]}
            out = os.path.join(tmp, "b")
            self.sweep(plan, out, "--build", build, tmp=tmp)
            for point, decp in ((0, "0 112 224 336 448"), (1, "0 300 600 900 1200")):
                with open(os.path.join(out, "runs", "%03d" % point, "0000", "bexlod.c")) as f:
                    text = f.read()
                for key in ("nmst", "nwwb"):
                    self.assertIn("\n  %s= %s \n" % (key, " ".join(map(str, lists[key]))), text)
                self.assertIn("\n  decp= %s " % decp, text)
                self.assertIn("\n ndkdd=2000 \n", text)
            plan = {"program": "tilmar", "base": "best_t.json", "P": [40], "min_runs": 1,
                    "max_runs": 1, "min_errors": 0, "variants": [{"label": "tuned"}]}
            out = os.path.join(tmp, "t")
            self.sweep(plan, out, "--build", build, tmp=tmp)
            with open(os.path.join(out, "runs", "000", "0000", "description.json")) as f:
                used = json.load(f)
            self.assertEqual(used["margins"], desc["margins"])
            self.assertEqual([used["params"][k] for k in ("nnppmin", "nnppend", "errlim")],
                             [220, 40, 1000])
            self.assertNotEqual((used["params"]["kst"], used["params"]["kst1"]), (1, 2))

    def test_unwritten_plot_is_not_reported_as_written(self):
        """gnuplot ends with status 0 over a picture it could not write."""
        if not os.path.exists("/dev/full") or not shutil.which("gnuplot"):
            self.skipTest("no /dev/full or no gnuplot")
        plan = dict(tilmar_plan(), max_runs=1, P=[40])
        plan["variants"] = plan["variants"][:1]
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            os.makedirs(out)
            os.symlink("/dev/full", os.path.join(out, "curve.png"))
            r = self.sweep(plan, out, "--build", build_folder(tmp), tmp=tmp)
            self.assertIn("%s is not a plain file" % os.path.join(out, "curve.png"), r.stderr)
            self.assertEqual(r.stdout.splitlines()[-1], "wrote %s, %s" % (
                os.path.join(out, "results.csv"), os.path.join(out, "results.json")))


class Interrupt(unittest.TestCase):
    """Ctrl-C: the tables hold the points complete so far; the same command
    finishes the sweep with the tables of a sweep never stopped."""

    PLAN = {"program": "bexlo", "seed": 9, "base": {"ndkdd": 100000, "iterat": 4},
            "AN": [1.0, 6.0, 6.5], "min_errors": 20, "min_runs": 2, "max_runs": 8}

    def interrupted(self, tmp, out, mpi=False, env=None):
        path = write_plan(tmp, self.PLAN)
        cmd = sweep_cmd(path, out, *([] if mpi else ["--workers", "2",
                                                     "--build", build_folder(tmp)]), mpi=mpi)
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)
        deadline = time.monotonic() + 120
        results = os.path.join(out, "results.csv")
        while time.monotonic() < deadline and not os.path.exists(results):
            time.sleep(0.02)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=120)
        return proc.returncode, err

    def check_partial(self, out, whole):
        rows = csv_rows(os.path.join(out, "results.csv"))
        done = [r for r in rows if r["complete"] == "1"]
        self.assertTrue(done)
        ref = csv_rows(os.path.join(whole, "results.csv"))
        for r in done:
            self.assertIn(r, ref)
        return rows

    def test_tables_after_ctrl_c_and_resume(self):
        with tempfile.TemporaryDirectory() as tmp:
            whole = os.path.join(tmp, "whole")
            r = subprocess.run(sweep_cmd(write_plan(tmp, self.PLAN), whole, "--workers", "2",
                                         "--build", build_folder(tmp)), capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = os.path.join(tmp, "cut")
            status, err = self.interrupted(tmp, out)
            self.assertEqual(status, 130, err)
            self.assertRegex(err, r"mtdsweep: interrupted by SIGINT; .*results.csv holds the "
                                  r"\d complete points? of 3; the same command finishes the sweep")
            self.assertNotIn("Traceback", err)
            self.check_partial(out, whole)
            r = subprocess.run(sweep_cmd(write_plan(tmp, self.PLAN), out, "--workers", "2",
                                         "--build", build_folder(tmp)), capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            for name in ("results.csv", "results.json"):
                self.assertEqual(read(os.path.join(out, name)), read(os.path.join(whole, name)))
            missing = mpi_missing()
            if missing:
                self.skipTest("the MPI engine is not tested: " + missing)
            bin_dir = os.path.join(tmp, "bin")
            os.mkdir(bin_dir)
            os.symlink(EXE["bexlo"], os.path.join(bin_dir, "bexlo"))
            env = mpi_env()
            env["PATH"] = bin_dir + os.pathsep + env["PATH"]
            out = os.path.join(tmp, "mpi")
            status, err = self.interrupted(tmp, out, mpi=True, env=env)
            # mpirun ends with its own status after a Ctrl-C; rank 0 has
            # written the tables and said so.
            self.assertNotEqual(status, 0)
            self.assertRegex(err, r"mtdsweep: interrupted by SIG(INT|TERM); .*results.csv holds")
            self.check_partial(out, whole)


class Installed(unittest.TestCase):
    def test_installed_programs_tools_and_examples(self):
        """cmake --install puts programs, tools (executable) and the package
        in PREFIX/bin and the example plans beside the docs; the sweep finds
        the programs there without --build."""
        if not BUILD_DIR or not shutil.which("cmake"):
            self.skipTest("no build folder given or no cmake")
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "prefix")
            r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            bindir = os.path.join(prefix, "bin")
            for name in ("tilmar", "bexlo", "mtdsweep.py", "mtdtune.py", "bexlo_params.py",
                         "tilmar_params.py", "plot_graft.py", "mtdplot.py", "mtdresults.py",
                         "mtdstats.py"):
                path = os.path.join(bindir, name)
                self.assertTrue(os.path.isfile(path), name)
                self.assertTrue(os.access(path, os.X_OK), name + " is not executable")
            for name in ("__init__.py", "sweep.py", "seeds.py", "readers.py"):
                self.assertTrue(os.path.isfile(os.path.join(bindir, "mtd", name)), name)
            doc = os.path.join(prefix, "share", "doc", "mtdsim")
            self.assertTrue(os.path.isfile(os.path.join(doc, "README.md")))
            for name in ("bexlo_codes.json", "tilmar_symmetric.json"):
                self.assertTrue(os.path.isfile(os.path.join(doc, "examples", "sweep", name)), name)
            for name in ("tilmar", "bexlo"):
                r = subprocess.run([os.path.join(bindir, name), "--help"], capture_output=True,
                                   text=True)
                self.assertEqual(r.returncode, 0)
                self.assertIn("share/doc/mtdsim/README.md", r.stdout)
                self.assertNotIn(ROOT, r.stdout)
            plan = dict(tilmar_plan(), max_runs=1, P=[40])
            path = write_plan(tmp, plan)
            env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])
            r = subprocess.run([os.path.join(bindir, "mtdsweep.py"), path,
                                os.path.join(tmp, "out")], capture_output=True, text=True,
                               env=env, cwd=tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.isfile(os.path.join(tmp, "out", "results.csv")))


class RefusedPlans(unittest.TestCase):
    def test_refused_with_the_key_named_and_nothing_run(self):
        def bexlo(**change):
            plan = json.loads(json.dumps(BEXLO_PLAN))
            for key, value in change.items():
                if value is None:
                    del plan[key]
                else:
                    plan[key] = value
            return plan
        tilmar_seeded = tilmar_plan()
        tilmar_seeded["variants"][1]["params"] = {"kst": 5}
        cases = [
            (bexlo(max_run=3), 'unknown key "max_run"'),
            (bexlo(AN=[]), '"AN" must be a non-empty list'),
            (bexlo(min_errors="30"), '"min_errors" must be an integer'),
            (bexlo(AN=[2.0, "3"]), '"AN"[1] must be a number'),
            (bexlo(AN=None), 'exactly one of the lists "AN" and "EbN0"'),
            (bexlo(EbN0=[1.0]), 'exactly one of the lists "AN" and "EbN0"'),
            (bexlo(base={"ndkdd": 20000, "iterations": 6}), 'unknown key "iterations"'),
            (bexlo(base={"ndkdd": 2.5}), '"ndkdd" must be an integer'),
            (bexlo(base={"kst": 1}), '"kst" is set by the sweep'),
            (bexlo(base={"poly": [[0, 0, 0, 1, 2, 3]]}), "not self-orthogonal"),
            (bexlo(program="bexla"), '"program" must be "bexlo" or "tilmar"'),
            (bexlo(min_runs=5, max_runs=4), '"max_runs" (4) is below "min_runs" (5)'),
            (bexlo(iterations=[1, 7]), '"iterations"[1] must be "last" or an integer in 1..6'),
            (bexlo(variants=[{"label": "a"}, {"label": "a"}]), 'the label "a" is used twice'),
            (bexlo(seed=2 ** 70), '"seed" must be an integer'),
            (bexlo(max_runs=1000000), "more than the 2097151 distinct seeds"),
            (dict(tilmar_plan(), variants=[]), '"variants" must be a non-empty list'),
            (dict(tilmar_plan(), seeds=2), 'unknown key "seeds"'),
            (dict(tilmar_plan(), P=[261]), '"P"[0] must be an integer in 1..260'),
            (dict(tilmar_plan(), channel="gauss"), '"channel" must be "default" or "symmetric"'),
            (dict(tilmar_plan(), base=rate_half(ndkdd=144)),
             '"params.ndkdd" (144) must exceed the decision delay of the last iteration (144)'),
            (tilmar_seeded, '"variants"[1] ("margins 0"): "kst" is set by the sweep'),
            (dict(tilmar_plan(), variants=[{"label": "x", "taps": [[0, 0, [0, 1, 2, 3]]]}]),
             '"variants"[0] ("x"): the taps are not self-orthogonal'),
            (bexlo(AN=[2.0, 9.7]), '"variants"[0] ("base") at AN 9.7 dB: the channel error '
                                   'probability Q(sqrt(2 Es/N0)) = 7.79e-06'),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            build = build_folder(tmp)
            empty_build = os.path.join(tmp, "empty_build")
            os.mkdir(empty_build)
            cases.append((BEXLO_PLAN, '"program": bexlo is not built in ' + empty_build))
            for n, (plan, message) in enumerate(cases):
                with self.subTest(message=message):
                    path = write_plan(tmp, plan, "plan%d.json" % n)
                    out = os.path.join(tmp, "out%d" % n)
                    use = empty_build if "not built" in message else build
                    r = subprocess.run([sys.executable, SWEEP, path, out, "--build", use],
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(message, r.stderr)
                    self.assertTrue(r.stderr.startswith("mtdsweep: "), r.stderr)
                    if "not built" not in message:
                        self.assertIn(path + ": ", r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
                    self.assertFalse(os.path.exists(out), "something was run")
            # The coarse channel runs when the plan allows it, and shows: at
            # 12 dB the model's 9.0 x 10^-9 is drawn as 1 in 10^6.
            plan = bexlo(AN=[12.0, 3.0], allow_coarse_channel=True, max_runs=1, min_runs=1)
            plan["base"]["ndkdd"] = 1000000
            out = os.path.join(tmp, "coarse")
            r = subprocess.run([sys.executable, SWEEP, write_plan(tmp, plan), out, "--build",
                                build], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            flags = {r["AN_dB"]: r["channel_flag"] for r in csv_rows(os.path.join(out,
                                                                                  "results.csv"))}
            self.assertEqual(flags, {"12.0000": "off-model", "3.0000": ""})
            # OUTDIR that is a file.
            afile = os.path.join(tmp, "afile")
            with open(afile, "w") as f:
                f.write("keep\n")
            r = subprocess.run([sys.executable, SWEEP, write_plan(tmp, BEXLO_PLAN), afile,
                                "--build", build], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(afile, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertEqual(read(afile), b"keep\n")


if __name__ == "__main__":
    EXE["tilmar"], EXE["bexlo"] = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if len(sys.argv) > 3:
        BUILD_DIR = sys.argv[3]
    unittest.main(argv=sys.argv[:1])
