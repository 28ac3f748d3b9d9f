#!/usr/bin/env python3
"""Checks tools/mtdsweep.py and its modules: the interval and the channel
references against known values, the output reader against the examples'
stored outputs, refused plans, small sweeps of both programs with the local
engine and under mpirun (identical tables), and resume after an interrupt.

Usage: sweep_test.py TILMAR_EXE BEXLO_EXE [BUILD_DIR]  (BUILD_DIR: also
check what cmake --install puts in a prefix)
"""

import hashlib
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

EXE = {}
BUILD_DIR = None

BEXLO_PLAN = {"program": "bexlo", "seed": 5, "base": {"ndkdd": 20000, "iterat": 6},
              "AN": [2.0, 3.0, 4.0], "min_errors": 30, "max_runs": 4}


def tilmar_plan():
    with open(os.path.join(ROOT, "examples", "tilmar", "rate_half.json")) as f:
        desc = json.load(f)
    for key in ("kst", "kst1"):
        desc["params"].pop(key)
    desc["params"].update(ndkdd=30000, nnppmin=60, nnppend=20)
    return {"program": "tilmar", "seed": 3, "base": desc, "seeds": 2,
            "variants": [{"label": "margins 4 3 2 1"},
                         {"label": "margins 0", "margins": [0] * 8}]}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def build_folder(tmp):
    """A build-like folder BUILD/<program>/<program> with the programs under test."""
    build = os.path.join(tmp, "build")
    for name in ("tilmar", "bexlo"):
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


class Sweeps(unittest.TestCase):
    def sweep(self, plan, outdir, *extra, mpi=False, env=None, tmp=None):
        path = os.path.join(tmp, "plan_%s.json" % plan["program"])
        with open(path, "w") as f:
            json.dump(plan, f)
        if mpi:
            cmd = ["mpirun", "--oversubscribe", "-n", "3", SWEEP, path, outdir] + list(extra)
        else:
            cmd = [sys.executable, SWEEP, path, outdir] + list(extra)
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def check_bexlo_runs(self, plan, outdir):
        """The tables from the runs' own transcripts, by the stopping rule."""
        with open(os.path.join(outdir, "results.csv")) as f:
            lines = f.read().splitlines()
        header = lines[0].split(",")
        self.assertIn("ci95_high_clopper_pearson", header)
        rows = [dict(zip(header, line.split(","))) for line in lines[1:]]
        for i, an in enumerate(plan["AN"]):
            total, counted = 0, 0
            info = chan = 0
            for j in range(plan["max_runs"]):
                folder = os.path.join(outdir, "runs", "%03d" % i, "%04d" % j)
                text = read(os.path.join(folder, "bexlot.c")).decode("latin-1")
                closing = re.search(r"\n((?: +-?\d+)+) *\n", text[text.rfind("decoder speed="):])
                mc4 = [int(x) for x in closing.group(1).split()]
                self.assertEqual(len(mc4), plan["base"]["iterat"] + 7)
                # The seeds of the run: from the plan's seed, i and j alone.
                digest = hashlib.sha256(("%d:%d:%d:kst" % (plan["seed"], i, j)).encode()).hexdigest()
                self.assertIn("kst=%d " % (1 + int(digest[:16], 16) % 2097151), text)
                total += mc4[5 + plan["base"]["iterat"] - 1]
                info += mc4[0]
                chan += mc4[1]
                counted += 1
                if total >= plan["min_errors"]:
                    break
            last = [r for r in rows if r["point"] == str(i)][-1]
            self.assertEqual((last["runs"], last["errors"], last["information"], last["channel_errors"]),
                             (str(counted), str(total), str(info), str(chan)))
            self.assertEqual(last["AN_dB"], "%g" % an)
            self.assertEqual(last["EbN0_dB"], "%.4f" % (an + 10 * math.log10(2)))
            self.assertEqual(last["iteration"], str(plan["base"]["iterat"]))
        return rows

    def test_local_and_mpi_give_the_same_tables(self):
        missing = mpi_missing()
        for plan in (BEXLO_PLAN, tilmar_plan()):
            with self.subTest(program=plan["program"]), tempfile.TemporaryDirectory() as tmp:
                build = build_folder(tmp)
                local = os.path.join(tmp, "local")
                self.sweep(plan, local, "--workers", "2", "--build", build, tmp=tmp)
                if plan["program"] == "bexlo":
                    self.check_bexlo_runs(plan, local)
                    for name in ("curve.png", "curve.svg"):
                        self.assertTrue(os.path.getsize(os.path.join(local, name)) > 1000)
                else:
                    with open(os.path.join(local, "results.json")) as f:
                        doc = json.load(f)
                    first = [r for r in doc["rows"] if r["point"] == 1 and r["threshold"] == 0.26]
                    self.assertEqual([r["iteration"] for r in first], list(range(1, 9)))
                    self.assertEqual(first[0]["runs"], 2)
                    self.assertEqual(first[0]["information"], 60000)
                if missing:
                    continue
                # Under MPI the programs come from PATH.
                bin_dir = os.path.join(tmp, "bin")
                os.mkdir(bin_dir)
                os.symlink(EXE[plan["program"]], os.path.join(bin_dir, plan["program"]))
                env = mpi_env()
                env["PATH"] = bin_dir + os.pathsep + env["PATH"]
                viampi = os.path.join(tmp, "mpi")
                self.sweep(plan, viampi, mpi=True, env=env, tmp=tmp)
                for name in ("results.csv", "results.json"):
                    self.assertEqual(read(os.path.join(local, name)), read(os.path.join(viampi, name)),
                                     name)
        if missing:
            self.skipTest("the MPI engine is not tested: " + missing)

    def test_resume_runs_only_what_was_missing(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = build_folder(tmp)
            whole = os.path.join(tmp, "whole")
            self.sweep(BEXLO_PLAN, whole, "--workers", "2", "--build", build, tmp=tmp)
            plan_path = os.path.join(tmp, "plan_bexlo.json")
            parts = os.path.join(tmp, "parts")
            log = os.path.join(parts, "sweep.log")
            proc = subprocess.Popen([sys.executable, SWEEP, plan_path, parts, "--workers", "2",
                                     "--build", build], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if os.path.exists(log) and len(read(log).splitlines()) >= 3:
                    break
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 130, err)
            self.assertIn("interrupted", err)
            self.assertFalse(os.path.exists(os.path.join(parts, "results.csv")))
            first = read(log).decode().splitlines()
            self.assertGreaterEqual(len(first), 3)
            logged = {tuple(re.match(r"ran point (\d+) run (\d+):", line).groups()) for line in first}

            def finished_runs():
                found = set()
                for point in os.listdir(os.path.join(parts, "runs")):
                    for run in os.listdir(os.path.join(parts, "runs", point)):
                        if os.path.exists(os.path.join(parts, "runs", point, run, "result.json")):
                            found.add((str(int(point)), str(int(run))))
                return found

            # A run counts as complete by its result.json alone: every logged
            # run has one; a run whose result was written just before the
            # interrupt may have one without its log line.  A run stopped in
            # the middle has none.
            complete = finished_runs()
            self.assertLessEqual(logged, complete)
            self.sweep(BEXLO_PLAN, parts, "--workers", "2", "--build", build, tmp=tmp)
            again = read(log).decode().splitlines()[len(first):]
            rerun = {tuple(re.match(r"ran point (\d+) run (\d+):", line).groups()) for line in again}
            self.assertFalse(rerun & complete, "a finished run was run again")
            self.assertEqual(rerun | complete, finished_runs())
            for name in ("results.csv", "results.json"):
                self.assertEqual(read(os.path.join(parts, name)), read(os.path.join(whole, name)), name)
            # A third start finds everything done and runs nothing.
            self.sweep(BEXLO_PLAN, parts, "--build", build, tmp=tmp)
            self.assertEqual(len(read(log).decode().splitlines()), len(first) + len(again))

    def test_unwritten_plot_is_not_reported_as_written(self):
        """gnuplot ends with status 0 over a picture it could not write."""
        if not os.path.exists("/dev/full") or not shutil.which("gnuplot"):
            self.skipTest("no /dev/full or no gnuplot")
        plan = tilmar_plan()
        plan["variants"] = plan["variants"][:1]
        plan["seeds"] = 1
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            os.makedirs(out)
            os.symlink("/dev/full", os.path.join(out, "curve.png"))
            r = self.sweep(plan, out, "--build", build_folder(tmp), tmp=tmp)
            self.assertEqual(r.stderr, "mtdsweep: gnuplot failed: %s is not a plain file\n"
                             % os.path.join(out, "curve.png"))
            self.assertEqual(r.stdout.splitlines()[-1], "wrote %s, %s" % (
                os.path.join(out, "results.csv"), os.path.join(out, "results.json")))


class Installed(unittest.TestCase):
    def test_installed_programs_and_tools(self):
        """cmake --install puts programs and tools in PREFIX/bin; the sweep
        finds the programs there without --build, and no --help names a path
        of the source tree."""
        if not BUILD_DIR or not shutil.which("cmake"):
            self.skipTest("no build folder given or no cmake")
        with tempfile.TemporaryDirectory() as tmp:
            prefix = os.path.join(tmp, "prefix")
            r = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            bindir = os.path.join(prefix, "bin")
            for name in ("tilmar", "bexlo", "mtdsweep.py", "bexlo_params.py", "tilmar_params.py",
                         "plot_graft.py", "mtdplot.py", "mtdresults.py", "mtdstats.py"):
                self.assertTrue(os.path.isfile(os.path.join(bindir, name)), name)
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "doc", "mtdsim", "README.md")))
            for name in ("tilmar", "bexlo"):
                r = subprocess.run([os.path.join(bindir, name), "--help"], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0)
                self.assertIn("share/doc/mtdsim/README.md", r.stdout)
                self.assertNotIn(ROOT, r.stdout)
            plan = tilmar_plan()
            plan["variants"] = plan["variants"][:1]
            plan["seeds"] = 1
            path = os.path.join(tmp, "plan.json")
            with open(path, "w") as f:
                json.dump(plan, f)
            env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])
            r = subprocess.run([sys.executable, os.path.join(bindir, "mtdsweep.py"), path,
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
        tilmar_empty = dict(tilmar_plan(), variants=[])
        tilmar_seeded = tilmar_plan()
        tilmar_seeded["variants"][1]["params"] = {"kst": 5}
        cases = [
            (bexlo(max_run=3), 'unknown key "max_run"'),
            (bexlo(AN=[]), '"AN" is an empty list'),
            (bexlo(min_errors="30"), '"min_errors" must be an integer'),
            (bexlo(AN=[2.0, "3"]), '"AN"[1] must be a number'),
            (bexlo(AN=None), 'the key "AN" is missing'),
            (bexlo(base={"ndkdd": 20000, "iterations": 6}), '"base": unknown key "iterations"'),
            (bexlo(base={"ndkdd": 2.5}), '"base.ndkdd" must be an integer'),
            (bexlo(base={"kst": 1}), '"base": "kst" is set by the sweep'),
            (bexlo(base={"poly": [[0, 0, 0, 1, 2, 3]]}), '"base": the parameter tool refuses it'),
            (bexlo(program="bexla"), '"program" must be "bexlo" or "tilmar"'),
            (tilmar_empty, '"variants" is an empty list'),
            (dict(tilmar_plan(), seeds=True), '"seeds" must be an integer'),
            (tilmar_seeded, '"variants"[1]: "kst" is set by the sweep'),
            (dict(tilmar_plan(), variants=[{"taps": [[0, 0, [0, 1, 2, 3]]]}]),
             '"variants"[0] with "base": the parameter tool refuses it'),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            build = build_folder(tmp)
            empty_build = os.path.join(tmp, "empty_build")
            os.mkdir(empty_build)
            cases.append((BEXLO_PLAN, '"program": bexlo is not built in ' + empty_build))
            for n, (plan, message) in enumerate(cases):
                with self.subTest(message=message):
                    path = os.path.join(tmp, "plan%d.json" % n)
                    with open(path, "w") as f:
                        json.dump(plan, f)
                    out = os.path.join(tmp, "out%d" % n)
                    use = empty_build if "not built" in message else build
                    r = subprocess.run([sys.executable, SWEEP, path, out, "--build", use],
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(path + ": " + message, r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
                    self.assertFalse(os.path.exists(out), "something was run")


if __name__ == "__main__":
    EXE["tilmar"], EXE["bexlo"] = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if len(sys.argv) > 3:
        BUILD_DIR = sys.argv[3]
    unittest.main(argv=sys.argv[:1])
