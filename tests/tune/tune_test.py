#!/usr/bin/env python3
"""Checks tools/mtdtune.py: its variable entries against tilmar's own
listing, a small search that gives the same result with 1 and 2 workers and
under mpirun, resume after lost runs and after an interrupt, and refused
inputs (exit 2, nothing run); the same search over bexlo's thresholds.

Usage: tune_test.py TILMAR_EXE BEXLO_EXE
"""

import json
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
TUNE = os.path.join(TOOLS, "mtdtune.py")
sys.path.insert(0, TOOLS)
from mtd import runs, stats  # noqa: E402
from mtd import tune as mtdtune  # noqa: E402
from mtd import errors  # noqa: E402
import tilmar_params  # noqa: E402

TILMAR = None
BEXLO = None
BEXLO_TASK = {"program": "bexlo", "AN": 3.0, "base": {"ndkdd": 3000, "iterat": 2},
              "nmst": [30, 30], "vary": ["nmst"], "nstep": 16}
OUTPUTS = ("best.json", "evaluations.csv", "summary.json", "best/tilmard.c", "best/tilmarpd.c")


def rate_half(**params):
    with open(os.path.join(ROOT, "examples", "tilmar", "rate_half.json")) as f:
        desc = json.load(f)
    desc["params"].update(params)
    return desc


def small_task():
    """The README's example, short, all margins at 9 (nothing decoded) and
    the last two variable: a search of a few seconds that keeps a step."""
    with open(os.path.join(ROOT, "examples", "tune", "rate_half_margins.json")) as f:
        desc = json.load(f)
    desc["params"]["ndkdd"] = 3000
    desc["margins"] = [9] * 8
    desc["nzp"] = {"206": 1, "207": 1}
    desc["inmst"] = 206
    desc["nstep"] = 4
    return desc


SMALL_ARGS = ["--threshold", "40", "--evaluations", "9", "--seeds", "3", "--confirm-seeds", "3"]


def counting_build(tmp):
    """A build folder whose tilmar logs every start to tmp/starts, then runs
    the tilmar under test.  While the file tmp/hold_after holds a number n,
    every start after the n-th waits there (until it is stopped), so that a
    search can be interrupted while it runs, however fast the program."""
    build = os.path.join(tmp, "build")
    os.makedirs(os.path.join(build, "tilmar"))
    log = os.path.join(tmp, "starts")
    hold = os.path.join(tmp, "hold_after")
    script = os.path.join(build, "tilmar", "tilmar")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                "echo \"$PWD $*\" >> '%s'\n"
                "if [ -e '%s' ] && [ \"$(wc -l < '%s')\" -gt \"$(cat '%s')\" ]; then\n"
                "  while :; do sleep 0.05; done\n"
                "fi\n"
                "exec '%s' \"$@\"\n" % (log, hold, log, hold, TILMAR))
    os.chmod(script, 0o755)
    return build, log


def starts(log):
    try:
        with open(log) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def mpi_missing():
    if not shutil.which("mpirun"):
        return "mpirun is missing (apt-get install openmpi-bin python3-mpi4py)"
    r = subprocess.run(["/usr/bin/python3", "-c", "import mpi4py"], capture_output=True)
    if r.returncode != 0:
        return "/usr/bin/python3 cannot import mpi4py (apt-get install python3-mpi4py)"
    return None


def outputs(outdir):
    out = {}
    for name in OUTPUTS:
        with open(os.path.join(outdir, name), "rb") as f:
            out[name] = f.read()
    return out


class VariableEntries(unittest.TestCase):
    """The entries the tool tunes are the ones tilmar lists after a pass."""

    CASES = [
        # (what, description changes)
        ("marks 6 7 206 207 in the last 2 iterations", {}),
        ("marks in and out of the window, 99s, the -5/-6 and -2 marks, 3000+, start moved",
         {"nzp": {"5": 1, "50": 1, "99": 1, "98": 1, "150": 1, "207": 2, "299": 1, "2307": 1,
                  "3001": 1, "4100": 4, "8000": 1},
          "inmst": 250, "params": {"shirdiap": 3}}),
        ("bnd1 below nk: no -5/-6 marks", {"nzp": {"107": 1, "2307": 1, "7": 1},
                                           "params": {"bnd1": 0}}),
        ("tap counts marked from jarr", {"params": {"jcheck": 1, "mincheck": 1},
                                         "nzp": {"207": 1}}),
        ("no marks: start index only", {"nzp": {}, "inmst": 0, "params": {"shirdiap": 1}}),
    ]

    def listing(self, desc):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "d.json")
            with open(path, "w") as f:
                json.dump(desc, f)
            subprocess.run([sys.executable, os.path.join(TOOLS, "tilmar_params.py"), path, tmp],
                           check=True, capture_output=True)
            subprocess.run([TILMAR], cwd=tmp, stdin=subprocess.DEVNULL, check=True,
                           capture_output=True)
            with open(os.path.join(tmp, "tilmart.c"), "rb") as f:
                text = f.read().decode("latin-1")
        first = text.split(" \n +++ func=")[0]
        return [(int(a), int(b)) for a, b in re.findall(r"!!!! i=(-?\d+) <> kdp=(-?\d+)", first)]

    def test_finder_matches_the_listing(self):
        for what, change in self.CASES:
            with self.subTest(what):
                desc = rate_half(ndkdd=50, nnppmin=1, nnppend=260)
                for key, value in change.items():
                    if key == "params":
                        desc["params"].update(value)
                    else:
                        desc[key] = value
                listed = self.listing(desc)
                self.assertTrue(listed)
                m = tilmar_params.build(desc)
                inm, entries, _ = mtdtune.variable_entries(m)
                self.assertEqual([n for n, _ in listed], entries)
                for n, v in listed:
                    if not 3000 <= n < 3800:
                        self.assertEqual(v, m["kdp"][n], "kdp[%d]" % n)

    def test_default_marks_are_the_last_iterations(self):
        desc = rate_half()
        desc.pop("nzp")
        desc["params"]["shirdiap"] = 3
        task = mtdtune.Task(desc, 30, 2, 1, 1)
        self.assertEqual(task.entries, [5, 6, 7, 205, 206, 207])
        self.assertEqual(task.start, (0, 0, 0, 0, 0, 0))   # w - 1 and the margins
        listed = self.listing(dict(task.desc, params=dict(task.desc["params"], ndkdd=50,
                                                          nnppmin=1, nnppend=260)))
        self.assertEqual([n for n, _ in listed], task.entries)


class Search(unittest.TestCase):
    def tune(self, tmp, outdir, *extra, build=None, mpi=False, desc=None):
        path = os.path.join(tmp, "small.json")
        with open(path, "w") as f:
            json.dump(small_task() if desc is None else desc, f)
        cmd = [TUNE, path, outdir] + SMALL_ARGS + list(extra)
        if build is None:
            build, _ = counting_build(tmp) if not os.path.isdir(os.path.join(tmp, "build")) \
                else (os.path.join(tmp, "build"), None)
        cmd += ["--build", build]
        env = dict(os.environ)
        if mpi:
            cmd = ["mpirun", "--oversubscribe", "-n", "3"] + cmd
            env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
                       OMPI_MCA_rmaps_base_oversubscribe="1")
        else:
            cmd = [sys.executable] + cmd
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def test_same_result_with_any_engine_and_resume(self):
        with tempfile.TemporaryDirectory() as tmp:
            build, log = counting_build(tmp)
            one = os.path.join(tmp, "one")
            r = self.tune(tmp, one, "--workers", "1")
            made = len(starts(log))
            ref = outputs(one)
            summary = json.loads(ref["summary.json"])
            self.assertEqual(summary["evaluations"], 9)      # the budget
            self.assertEqual(summary["start"], {"margin7": 9, "margin8": 9})
            self.assertNotEqual(summary["best"], summary["start"])
            # The seeds of a block, then start and best on the confirmation's.
            self.assertEqual(made, 3 * 9 + 2 * 3)
            # The confirmation: run-level intervals, and the verdict of the
            # paired comparison on its seeds (the best is better, though the
            # two intervals overlap).
            c = summary["confirmation"]
            start, best = c["start"], c["best"]
            self.assertEqual(c["method"], stats.METHOD)
            self.assertEqual(best["runs"], 3)
            self.assertEqual(best["decided_per_run"], start["decided_per_run"])
            self.assertEqual(start["method"], stats.METHOD)
            self.assertIn("method", best["assuming independent errors"])
            paired = stats.paired_compare(best["errors_per_run"], start["errors_per_run"],
                                          best["decided_per_run"])
            self.assertEqual((paired["diff"], paired["lo"], paired["hi"], "best"),
                             (c["comparison"]["diff"], c["comparison"]["lo"],
                              c["comparison"]["hi"], c["comparison"]["verdict"]))
            self.assertLess(best["lo"], start["hi"])
            last = r.stdout.splitlines()[-2]
            self.assertEqual(last, "  best - start, paired on the same seeds: %+.3e [%+.3e, "
                             "%+.3e]: the best is better" % (paired["diff"], paired["lo"],
                                                            paired["hi"]))
            # Progress: a line an evaluation, with the budget and the best so far.
            progress = [line for line in r.stderr.splitlines()
                        if line.startswith("mtdtune: evaluation ")]
            self.assertEqual(len(progress), 9, r.stderr)
            self.assertTrue(progress[0].startswith(
                "mtdtune: evaluation 1/9 (start, round 0, block 0): start: "), progress[0])
            self.assertRegex(progress[-1], r"^mtdtune: evaluation 9/9 \((screen|confirm), round "
                             r"\d+, block \d+\): .*; best so far (the start|margin7=\d+), "
                             r"[0-9.]+ errors a run$")
            self.assertIn("variable entries (margin7 margin8)", r.stdout)
            self.assertIn("nnppend=40 nnppmin=220", r.stdout)
            rows = [row.split(",") for row in ref["evaluations.csv"].decode().splitlines()]
            self.assertEqual(len(rows), 1 + 9 + 2)
            # Every candidate of the first round on the start's seeds.
            first = [row for row in rows[1:] if row[2] == "0"]
            self.assertGreater(len(first), 2)
            self.assertEqual(len({row[6] for row in first}), 1)
            self.assertEqual(rows[0][3:7], ["changed", "margin7", "margin8", "seeds"])
            best = json.loads(ref["best.json"])
            self.assertEqual(best["margins"][:6], [9] * 6)
            self.assertEqual(best["margins"][6:], [summary["best"]["margin7"],
                                                   summary["best"]["margin8"]])
            with open(os.path.join(one, "best", "tilmarpd.c")) as f:
                kdp = [int(v.split("=")[-1]) for v in f.read().split()[2:2 + 8001]]
            self.assertEqual(kdp[200:208], best["margins"])

            two = os.path.join(tmp, "two")
            self.tune(tmp, two, "--workers", "2")
            self.assertEqual(outputs(two), ref)

            # Lost runs (and lost outputs) are made again, and only they.
            lost = sorted(os.path.join(dp, "result.json") for dp, _, fs in
                          os.walk(os.path.join(two, "batches")) if "result.json" in fs)[::4]
            for path in lost:
                os.unlink(path)
            for name in OUTPUTS:
                os.unlink(os.path.join(two, name))
            before = len(starts(log))
            self.tune(tmp, two, "--workers", "2")
            self.assertEqual(len(starts(log)) - before, len(lost))
            self.assertEqual(outputs(two), ref)

            missing = mpi_missing()
            if missing is None:
                mpi = os.path.join(tmp, "mpi")
                self.tune(tmp, mpi, mpi=True)
                self.assertEqual(outputs(mpi), ref)
        if missing is not None:
            self.skipTest("the MPI engine is not tested: " + missing)

    def test_channel_key_and_option_alike(self):
        with tempfile.TemporaryDirectory() as tmp:
            build, log = counting_build(tmp)
            got = {}
            for what, desc, extra in (
                    ("key", dict(small_task(), channel="symmetric"), []),
                    ("option", small_task(), ["--channel", "symmetric"]),
                    ("default", small_task(), [])):
                before = len(starts(log))
                out = os.path.join(tmp, what)
                r = self.tune(tmp, out, "--evaluations", "1", *extra, desc=desc)
                # No step in the budget: the best is the start, the paired
                # comparison on the same seeds finds no difference.
                self.assertEqual(r.stdout.splitlines()[-2], "  best - start, paired on the same "
                                 "seeds: +0.000e+00 [+0.000e+00, +0.000e+00]: undecided (the "
                                 "interval holds 0)")
                made = starts(log)[before:]
                self.assertEqual(len(made), 6)
                self.assertEqual({line.endswith(" --channel=symmetric") for line in made},
                                 {what != "default"})
                got[what] = outputs(out)
            self.assertEqual(got["key"], got["option"])
            self.assertNotEqual(got["key"]["evaluations.csv"], got["default"]["evaluations.csv"])
            self.assertEqual(json.loads(got["key"]["summary.json"])["channel"], "symmetric")
            self.assertEqual(json.loads(got["key"]["summary.json"])["confirmation"]
                             ["comparison"]["verdict"], "undecided")
            self.assertNotIn("channel", json.loads(got["key"]["best.json"]))

    def test_interrupted_search_finishes_with_the_same_result(self):
        with tempfile.TemporaryDirectory() as tmp:
            build, log = counting_build(tmp)
            ref = os.path.join(tmp, "ref")
            self.tune(tmp, ref, "--workers", "2")
            path = os.path.join(tmp, "small.json")
            out = os.path.join(tmp, "cut")
            # the runs after the eighth wait: the search is surely running
            # when the interrupt comes
            held = len(starts(log)) + 8
            with open(os.path.join(tmp, "hold_after"), "w") as f:
                f.write("%d\n" % held)
            proc = subprocess.Popen([sys.executable, TUNE, path, out, "--workers", "2",
                                     "--build", build] + SMALL_ARGS,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and proc.poll() is None:
                if len(starts(log)) > held:
                    break
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 130, err)
            self.assertFalse(os.path.exists(os.path.join(out, "best.json")))
            self.assertNotIn("Traceback", err)
            with open(os.path.join(out, "evaluations.csv")) as f:
                done = len(f.read().splitlines()) - 1
            self.assertEqual(err.splitlines()[-1], "mtdtune: interrupted by SIGINT; %s holds "
                             "the %d complete evaluation%s of the budget 9; the same command "
                             "resumes the search" % (os.path.join(out, "evaluations.csv"), done,
                                                     "" if done == 1 else "s"))
            os.unlink(os.path.join(tmp, "hold_after"))
            self.tune(tmp, out, "--workers", "2")
            self.assertEqual(outputs(out), outputs(ref))


class Decisions(unittest.TestCase):
    """The search's decisions on made-up counts (3 runs of 1000 decided
    symbols): a candidate passes on its paired comparison with the best,
    not on its total, and is kept only when a fresh block confirms it."""

    START, NOISY, STEADY = (9, 9), (5, 9), (9, 5)

    class Engine:
        def __init__(self, counts):
            self.counts = counts

        def evaluate(self, xs, block):
            return [{"err": self.counts(x, block), "decided": [1000] * 3, "func": [0] * 3,
                     "redone": 0, "seeds": [(1, 1)] * 3} for x in xs]

    def search(self, steady_on_fresh):
        def counts(x, block):
            if block == 0 and x == self.NOISY:
                return [0, 0, 260]          # the fewest errors, but not in every run
            if x == self.STEADY:
                return [90, 91, 89] if block == 0 else steady_on_fresh
            return [100, 100, 100]
        task = mtdtune.Task(small_task(), 40, 3, 3, 1)
        search = mtdtune.Search(task, self.Engine(counts), 40)
        search.run()
        return search

    def test_passing_and_keeping(self):
        for what, fresh, kept in (("confirmed", [90, 90, 90], True),
                                  ("not confirmed", [100, 100, 100], False)):
            with self.subTest(what):
                search = self.search(fresh)
                confirmed = [x for _, phase, _, x, _, _ in search.log if phase == "confirm"]
                self.assertEqual(confirmed, [self.START, self.STEADY])
                self.assertEqual(search.best, self.STEADY if kept else self.START)
                self.assertEqual(search.stop, "no step improves")


class RunResult(unittest.TestCase):
    def test_result_is_written_once_with_func(self):
        """A run's result.json, which a resumed search takes as done, holds
        func from its first write on; a run without the tuned pass leaves
        none."""
        written = []
        write_result = runs.write_result

        def recording(folder, res):
            written.append(dict(res))
            write_result(folder, res)

        with tempfile.TemporaryDirectory() as tmp:
            task = mtdtune.Task(small_task(), 40, 2, 1, 1)
            runs.write_result = recording
            try:
                for P, out in ((40, "good"), (41, "bad")):
                    with self.subTest(P=P):
                        plan = mtdtune.BatchPlan([task.run_description(task.start)], [(5, 7)],
                                                 P=P)
                        runner = mtdtune.TuneRunner(plan, os.path.join(tmp, out), TILMAR,
                                                    dict(task.how, P=P))
                        result = os.path.join(runner.folder(0, 0), "result.json")
                        if P == 40:
                            res = runner.run(0, 0)
                            self.assertEqual(res["func"], res["err_P"])    # vardist=1
                            self.assertEqual(res["err_P"], res["errors"][-1])
                            with open(result) as f:
                                self.assertEqual(json.load(f)["func"], res["func"])
                        else:
                            with self.assertRaisesRegex(errors.RunFailed, "no pass at 41"):
                                runner.run(0, 0)
                            self.assertFalse(os.path.exists(result))
            finally:
                runs.write_result = write_result
        self.assertEqual(len(written), 1)
        self.assertIn("func", written[0])


class Refused(unittest.TestCase):
    def test_refused_with_a_message_and_nothing_run(self):
        no_window = small_task()
        no_window["params"]["shirdiap"] = 0
        unknown = small_task()
        unknown["margin"] = [1]
        clash = small_task()
        clash["taps"] = [[0, 0, [0, 1, 2]]]
        cleared = small_task()
        cleared["nzp"] = {"7": 1}
        cleared["params"]["wvar2"] = 0
        far = small_task()
        far["inmst"] = 9000
        cases = [
            ("threshold above 260", small_task(), ["--threshold", "261"], "outside 0..260"),
            ("threshold below 0", small_task(), ["--threshold", "-1"], "outside 0..260"),
            ("no variable entry", no_window, ["--threshold", "30"], "no variable entry"),
            ("unknown key", unknown, ["--threshold", "30"], 'unknown key "margin"'),
            ("taps not self-orthogonal", clash, ["--threshold", "30"], "not self-orthogonal"),
            ("weights cleared by wvar2=0", cleared, ["--threshold", "30"], "wvar2"),
            ("inmst outside the vector", far, ["--threshold", "30"],
             "\"inmst\" must be an integer in 0..8000, not 9000"),
            ("bad JSON", "{", ["--threshold", "30"], "not JSON"),
            ("a key twice", '{"nk": 1, "nk": 1}', ["--threshold", "30"],
             'the key "nk" is given twice'),
            ("a string for a number", dict(small_task(), nstep="4"), ["--threshold", "30"],
             '"nstep" must be an integer'),
            ("channel key and option disagree", dict(small_task(), channel="symmetric"),
             ["--threshold", "30", "--channel", "default"],
             '"channel" is "symmetric" but --channel default was given'),
            ("unknown channel", dict(small_task(), channel="gaussian"), ["--threshold", "30"],
             '"channel" must be "default" or "symmetric", not "gaussian"'),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            build, log = counting_build(tmp)
            for what, desc, args, text in cases:
                with self.subTest(what):
                    path = os.path.join(tmp, "d.json")
                    with open(path, "w") as f:
                        f.write(desc if isinstance(desc, str) else json.dumps(desc))
                    out = os.path.join(tmp, "out")
                    r = subprocess.run([sys.executable, TUNE, path, out, "--build", build] + args,
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertTrue(r.stderr.startswith("mtdtune: %s: " % path), r.stderr)
                    self.assertIn(text, r.stderr)
                    self.assertFalse(os.path.exists(out))
            self.assertEqual(starts(log), [])


class Bexlo(unittest.TestCase):
    """The same search over bexlo's thresholds at one AN: thresholds of 30
    leave most channel errors, a step down keeps."""

    def test_thresholds_tuned_alike_with_1_and_2_workers(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            os.makedirs(os.path.join(build, "bexlo"))
            os.symlink(BEXLO, os.path.join(build, "bexlo", "bexlo"))
            path = os.path.join(tmp, "b.json")
            with open(path, "w") as f:
                json.dump(BEXLO_TASK, f)
            results = []
            for workers in ("1", "2"):
                out = os.path.join(tmp, "w" + workers)
                r = subprocess.run([sys.executable, TUNE, path, out, "--evaluations", "9",
                                    "--seeds", "3", "--confirm-seeds", "2", "--workers", workers,
                                    "--build", build], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("variable entries (nmst1 nmst2)", r.stdout)
                got = {}
                for name in ("best.json", "evaluations.csv", "summary.json", "best/bexlod.c"):
                    with open(os.path.join(out, name), "rb") as f:
                        got[name] = f.read()
                results.append(got)
            self.assertEqual(results[0], results[1])
            summary = json.loads(results[0]["summary.json"])
            best = [summary["best"]["nmst1"], summary["best"]["nmst2"]]
            self.assertLess(best, [30, 30])
            c = summary["confirmation"]
            self.assertLess(c["best"]["errors"], c["start"]["errors"])
            text = results[0]["best/bexlod.c"].decode()
            self.assertIn("\n  nmst= %d %d %s \n" % (best[0], best[1], " ".join(["0"] * 18)), text)
            self.assertEqual(json.loads(results[0]["best.json"])["nmst"][:2], best)

    def test_refused(self):
        cases = [
            ("unknown key", dict(BEXLO_TASK, nmts=[1]), [], 'unknown key "nmts"'),
            ("threshold given", BEXLO_TASK, ["--threshold", "30"], "--threshold is for tilmar"),
            ("unknown base option", dict(BEXLO_TASK, base={"ndkd": 5}), [], '"ndkd"'),
            ("no AN", {k: v for k, v in BEXLO_TASK.items() if k != "AN"}, [], '"AN"'),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, desc, args, text in cases:
                with self.subTest(what):
                    path = os.path.join(tmp, "b.json")
                    with open(path, "w") as f:
                        json.dump(desc, f)
                    out = os.path.join(tmp, "out")
                    r = subprocess.run([sys.executable, TUNE, path, out] + args,
                                       capture_output=True, text=True)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(text, r.stderr)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    TILMAR = os.path.abspath(sys.argv.pop(1))
    BEXLO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
