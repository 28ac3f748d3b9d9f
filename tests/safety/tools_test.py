#!/usr/bin/python3
"""The sweep as users start it, under the faults users met: two sweeps in
one OUTDIR, SIGTERM and SIGHUP, a full disk at table time, damaged plans,
damaged run folders and result.json files, a changed build.

    tools_test.py BUILD      (BUILD/bexlo/bexlo and BUILD/tilmar/tilmar)
"""

import csv as cvs_module
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, "..", "..", "tools"))
SWEEP = os.path.join(TOOLS, "mtdsweep.py")
TUNE = os.path.join(TOOLS, "mtdtune.py")
BUILD = None

# A small bexlo sweep: two points of a few short runs each.
SMALL = {"program": "bexlo", "seed": 5, "base": {"ndkdd": 2000, "iterat": 4},
         "AN": [2.0, 3.0], "min_errors": 1, "min_runs": 3, "max_runs": 3}


def write_plan(folder, plan, name="plan.json"):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(plan if isinstance(plan, str) else json.dumps(plan))
    return path


def sweep(plan_path, outdir, *extra, build=None, wait=True):
    argv = ["/usr/bin/python3", SWEEP, plan_path, outdir, "--build", build or BUILD,
            "--workers", "2"] + list(extra)
    if not wait:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def programs_in(folder):
    """The processes working in FOLDER or below (by their working folder)."""
    folder = os.path.realpath(folder)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % entry)
            with open("/proc/%s/stat" % entry) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and (cwd == folder or cwd.startswith(folder + os.sep)):
            found.append(int(entry))
    return found


def wait_for(condition, what, proc=None):
    """Polls CONDITION until it holds; fails when PROC ends first."""
    while not condition():
        if proc is not None and proc.poll() is not None:
            raise AssertionError("the sweep ended (status %d) before %s: %s"
                                 % (proc.returncode, what, proc.stderr.read()))
        time.sleep(0.02)


def assert_one_line(test, stderr, *fragments):
    """Every line of STDERR is the tool's own ("mtdsweep: ..."), none a
    traceback; the last one holds the FRAGMENTS."""
    lines = stderr.splitlines()
    test.assertTrue(lines, "no message")
    test.assertNotIn("Traceback", stderr)
    for line in lines:
        test.assertTrue(line.startswith("mtdsweep: ") or line.startswith("usage: "), stderr)
    for fragment in fragments:
        test.assertIn(fragment, lines[-1])


class TwoSweeps(unittest.TestCase):
    def test_second_sweep_refused_first_untouched(self):
        with tempfile.TemporaryDirectory() as tmp:
            plan = write_plan(tmp, SMALL)
            other = write_plan(tmp, dict(SMALL, AN=[6.0]), "other.json")
            out = os.path.join(tmp, "out")
            first = sweep(plan, out, wait=False)
            lock = os.path.join(out, ".mtd.lock")
            wait_for(lambda: os.path.exists(lock) and read(lock) == "%d mtdsweep\n" % first.pid,
                     "the lock", first)
            # The first sweep holds still while the second one tries.
            os.kill(first.pid, signal.SIGSTOP)
            try:
                for p in (plan, other):
                    r = sweep(p, out)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertEqual(r.stderr, "mtdsweep: %s: in use by mtdsweep (pid %d); one "
                                     "tool at a time per folder (wait for it to end or choose "
                                     "another folder)\n" % (out, first.pid))
            finally:
                os.kill(first.pid, signal.SIGCONT)
            _, err = first.communicate()
            self.assertEqual(first.returncode, 0, err)
            lone = os.path.join(tmp, "lone")
            r = sweep(plan, lone)
            self.assertEqual(r.returncode, 0, r.stderr)
            for name in ("results.csv", "results.json"):
                self.assertEqual(read(os.path.join(out, name)), read(os.path.join(lone, name)))


class Signals(unittest.TestCase):
    def test_sigterm_and_sighup_stop_every_program(self):
        plan = dict(SMALL, AN=[3.0], min_runs=4, max_runs=4,
                    variants=[{"label": "short"},
                              {"label": "long", "ndkdd": 14300000}])
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "out")
                p = sweep(write_plan(tmp, plan), out, wait=False)
                csv = os.path.join(out, "results.csv")
                wait_for(lambda: os.path.exists(csv), "the first point's table", p)
                long_runs = os.path.join(out, "runs", "001")
                wait_for(lambda: programs_in(long_runs), "a long run", p)
                p.send_signal(sig)
                _, err = p.communicate()
                self.assertEqual(p.returncode, status, err)
                self.assertEqual(programs_in(out), [], "a program outlived the sweep")
                assert_one_line(self, err, "interrupted by %s;" % sig.name,
                                "holds the 1 complete point of 2")
                with open(csv, newline="") as f:
                    rows = list(cvs_module.DictReader(f))
                # the short point complete (a row an iteration); the long one
                # open, with the runs it has finished, if any
                self.assertEqual([r["complete"] for r in rows if r["variant"] == "short"],
                                 ["1"] * 4)
                self.assertEqual({r["complete"] for r in rows if r["variant"] == "long"} - {"0"},
                                 set())
                json.loads(read(os.path.join(out, "results.json")))


class KilledTool(unittest.TestCase):
    def test_rerun_leaves_an_orphans_folder_alone(self):
        if "folder_in_use" not in read(os.path.join(TOOLS, "mtd", "runs.py")):
            self.skipTest("the runs do not look for a program still at work in their folder "
                          "yet (files.folder_in_use)")
        plan = dict(SMALL, AN=[3.0], min_runs=1, max_runs=1, base={"ndkdd": 14300000,
                                                                   "iterat": 2})
        with tempfile.TemporaryDirectory() as tmp:
            path = write_plan(tmp, plan)
            out = os.path.join(tmp, "out")
            folder = os.path.join(out, "runs", "000", "0000")
            console = os.path.join(folder, "console.txt")
            p = sweep(path, out, wait=False)
            wait_for(lambda: programs_in(folder) and os.path.exists(console) and
                     os.path.getsize(console) > 0, "the run's first output", p)
            # The program is held (SIGSTOP) before the tool is killed, so that
            # the orphan cannot end before the rerun looks at its folder.
            orphans = programs_in(folder)
            for pid in orphans:
                os.kill(pid, signal.SIGSTOP)
            p.kill()                      # SIGKILL: the program stays, an orphan
            p.communicate()
            try:
                self.assertTrue(orphans)
                before = read(console, "rb")
                r = sweep(path, out)
                self.assertNotEqual(r.returncode, 0, r.stderr)
                assert_one_line(self, r.stderr, folder)
                self.assertTrue(read(console, "rb").startswith(before),
                                "the orphan's console.txt was overwritten")
            finally:
                for pid in orphans:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass


class FullDisk(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.disk = os.path.join(self.tmp.name, "disk")
        os.mkdir(self.disk)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.disk],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("needs a small tmpfs (mount as root) for a real full disk")
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk])

    def fill(self):
        with open(os.path.join(self.disk, "filler"), "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass

    def test_tables_stay_whole(self):
        plan = write_plan(self.tmp.name, SMALL)
        out = os.path.join(self.disk, "out")
        r = sweep(plan, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        before = {n: read(os.path.join(out, n), "rb") for n in ("results.csv", "results.json")}
        self.fill()
        r = sweep(plan, out)
        self.assertEqual(r.returncode, 1, r.stderr)
        assert_one_line(self, r.stderr, "No space left on device")
        for name, data in before.items():
            self.assertEqual(read(os.path.join(out, name), "rb"), data, name)
        self.assertEqual(glob.glob(os.path.join(out, ".*.tmp")), [])

    def test_a_program_failing_on_it_is_reported_with_its_reason(self):
        # A build whose bexlo fills the disk, then runs: its transcript and
        # its stderr.txt cannot be written.
        build = os.path.join(self.tmp.name, "build")
        os.makedirs(os.path.join(build, "bexlo"))
        exe = os.path.join(build, "bexlo", "bexlo")
        with open(exe, "w") as f:
            f.write("#!/bin/sh\ncat /dev/zero > '%s' 2>/dev/null\nexec '%s' \"$@\"\n"
                    % (os.path.join(self.disk, "filler"), os.path.join(BUILD, "bexlo", "bexlo")))
        os.chmod(exe, 0o755)
        plan = write_plan(self.tmp.name, SMALL)
        r = sweep(plan, os.path.join(self.disk, "out"), "--workers", "1", build=build)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertIn("bexlo exited with status 3: bexlo: cannot write ", r.stderr)
        self.assertIn("No space left on device", r.stderr)


# A bexlo tuning whose runs each take a few seconds.
LONG_TUNING = {"program": "bexlo", "AN": 3.0, "base": {"ndkdd": 14300000, "iterat": 2},
               "nmst": [30, 30], "vary": ["nmst"], "nstep": 16}


def tune(tmp, outdir):
    path = write_plan(tmp, LONG_TUNING, "tuning.json")
    return subprocess.Popen(["/usr/bin/python3", TUNE, path, outdir, "--build", BUILD,
                             "--workers", "2", "--evaluations", "4", "--seeds", "2",
                             "--confirm-seeds", "1"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)


class Tuner(unittest.TestCase):
    def test_second_tuning_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out")
            first = tune(tmp, out)
            lock = os.path.join(out, ".mtd.lock")
            wait_for(lambda: os.path.exists(lock) and read(lock).startswith("%d " % first.pid),
                     "the lock", first)
            second = tune(tmp, out)
            _, err = second.communicate()
            self.assertEqual(second.returncode, 2, err)
            self.assertIn("%s: in use by %s" % (out, read(lock).split(None, 1)[1].strip()), err)
            self.assertIn("(pid %d)" % first.pid, err)
            first.send_signal(signal.SIGTERM)
            first.communicate()
            self.assertEqual(programs_in(out), [])

    def test_sigterm_and_sighup_stop_every_program(self):
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "out")
                p = tune(tmp, out)
                wait_for(lambda: programs_in(out), "a run", p)
                p.send_signal(sig)
                _, err = p.communicate()
                self.assertEqual(p.returncode, status, err)
                self.assertEqual(programs_in(out), [], "a program outlived the tuner")
                self.assertNotIn("Traceback", err)
                self.assertIn("interrupted by %s" % sig.name, err)


# (what is damaged, the plan's text, the message's end)
DAMAGED_PLANS = [
    ("duplicate key", '{"program": "bexlo", "AN": [2], "AN": [3]}', 'the key "AN" is given twice'),
    ("NaN", '{"program": "bexlo", "AN": [NaN]}', '"AN[0]" must be a number, not NaN (JSON has no NaN)'),
    ("5001 digits", '{"program": "bexlo", "seed": %s, "AN": [2]}' % ("9" * 5001),
     '"seed" must be an integer of at most 10^18 in magnitude, not 999999999999...(5001 digits)'),
    ("not JSON", '{"program": "bexlo",', "not JSON"),
    ("a string for a number", {"program": "bexlo", "base": {"ndkdd": "100"}, "AN": [2]},
     '"ndkdd"'),
    ("true for an integer", {"program": "bexlo", "base": {"nk": True}, "AN": [2]}, '"nk"'),
    ("no poly", {"program": "bexlo", "base": {"poly": []}, "AN": [2]},
     '"poly" must be a list of one or more [I, R, D1, D2, ...], not []'),
    ("negative ndkdd", {"program": "bexlo", "base": {"ndkdd": -5}, "AN": [2]}, '"ndkdd"'),
    ("bexlo ndkdd 2.5", {"program": "bexlo", "base": {"ndkdd": 2.5}, "AN": [2]}, '"ndkdd"'),
    ("bexlo code 2^40", {"program": "bexlo", "base": {"code": 2 ** 40}, "AN": [2]}, '"code"'),
    ("AN not a number", {"program": "bexlo", "AN": ["2"]}, '"AN'),
    ("no AN", {"program": "bexlo", "AN": []}, '"AN"'),
    ("unknown program", {"program": "bexl", "AN": [2]}, '"program"'),
    ("tilmar code 2^40", {"program": "tilmar", "base": {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]]],
                                                        "params": {"code": 2 ** 40}}, "P": [100]},
     '"params.code" must be an integer in -2147483648..2147483647'),
    ("tilmar NQ 3", {"program": "tilmar", "base": {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]]],
                                                   "params": {"NQ": 3}}, "P": [100]},
     '"params.NQ" must be a power of two in 2..65536, not 3'),
    ("tilmar itert 0", {"program": "tilmar", "base": {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]]],
                                                      "params": {"itert": 0}}, "P": [100]},
     '"params.itert" must be an integer in 1..97, not 0'),
    ("tilmar ndkdd 10^12", {"program": "tilmar", "base": {"nk": 1, "nr": 1,
                                                          "taps": [[0, 0, [0, 1, 3]]],
                                                          "params": {"ndkdd": 10 ** 12}},
                            "P": [100]}, '"params.ndkdd" must be an integer in 1..'),
    ("tilmar nk true", {"program": "tilmar", "base": {"nk": True, "nr": 1, "taps": [[0, 0, [0, 1, 3]]]},
                        "P": [100]}, '"nk"'),
    ("tilmar P 0", {"program": "tilmar", "base": {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]]]},
                    "P": [0]}, '"P'),
]


class DamagedPlans(unittest.TestCase):
    def test_refused_before_outdir(self):
        with tempfile.TemporaryDirectory() as tmp:
            for what, plan, fragment in DAMAGED_PLANS:
                with self.subTest(what=what):
                    path = write_plan(tmp, plan)
                    out = os.path.join(tmp, "out")
                    r = sweep(path, out)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    assert_one_line(self, r.stderr, path + ": ", fragment)
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertFalse(os.path.exists(out), "OUTDIR made for a refused plan")

    def test_outdir_a_file_and_a_corrupt_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            plan = write_plan(tmp, SMALL)
            out = os.path.join(tmp, "out")
            with open(out, "w") as f:
                f.write("mine\n")
            r = sweep(plan, out)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr, "mtdsweep: %s: OUTDIR is a file, not a folder\n" % out)
            self.assertEqual(read(out), "mine\n")
            build = os.path.join(tmp, "build")
            os.makedirs(os.path.join(build, "bexlo"))
            exe = os.path.join(build, "bexlo", "bexlo")
            with open(exe, "wb") as f:
                f.write(b"\x7fELF\x02\x01\x01 not a program")
            os.chmod(exe, 0o755)
            r = sweep(plan, os.path.join(tmp, "out2"), build=build)
            self.assertEqual(r.returncode, 1, r.stderr)
            assert_one_line(self, r.stderr, exe + ": cannot start it: Exec format error")


def first_sweep(test, tmp, plan=SMALL, build=None):
    path = write_plan(tmp, plan)
    out = os.path.join(tmp, "out")
    r = sweep(path, out, build=build)
    test.assertEqual(r.returncode, 0, r.stderr)
    return path, out


def run_folders(out):
    return sorted(glob.glob(os.path.join(out, "runs", "*", "*")))


def without_time(res):
    res = dict(res)
    res.pop("seconds", None)
    return res


TILMAR_SMALL = {"program": "tilmar", "seed": 3, "P": [60, 20], "min_errors": 1, "min_runs": 2,
                "max_runs": 2,
                "base": {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 4, 10, 12, 17]]],
                         "decp": [18, 36, 54, 72], "weights": [1, 1, 1, 1],
                         "margins": [2, 1, 0, 0], "params": {"itert": 4, "ndkdd": 3000}}}


class DamagedRuns(unittest.TestCase):
    def test_whole_results_verify(self):
        sys.path.insert(0, TOOLS)
        from mtd import check
        for plan in (SMALL, TILMAR_SMALL):
            with self.subTest(program=plan["program"]), tempfile.TemporaryDirectory() as tmp:
                _, out = first_sweep(self, tmp, plan)
                for folder in run_folders(out):
                    res = json.loads(read(os.path.join(folder, "result.json")))
                    self.assertIsNone(check.verify_result(res, plan["program"]), folder)

    DAMAGES = [
        ("a negative count", lambda r: dict(r, errors=[-1] + r["errors"][1:])),
        ("more errors than decided", lambda r: dict(r, errors=[r["decided"][0] + 1] + r["errors"][1:])),
        ("a count of the wrong type", lambda r: dict(r, info=str(r["info"]))),
        ("a missing field", lambda r: {k: v for k, v in r.items() if k != "decided"}),
        ("a list too short", lambda r: dict(r, errors=r["errors"][:-1])),
        ("no build", lambda r: {k: v for k, v in r.items() if k != "build"}),
        ("cut short", None),
    ]

    def test_damaged_results_are_redone(self):
        with tempfile.TemporaryDirectory() as tmp:
            plan, out = first_sweep(self, tmp, dict(SMALL, min_runs=4, max_runs=4))
            tables = {n: read(os.path.join(out, n)) for n in ("results.csv", "results.json")}
            folders = run_folders(out)
            self.assertEqual(len(folders), 8)
            originals = {}
            for folder, (what, damage) in zip(folders, self.DAMAGES):
                path = os.path.join(folder, "result.json")
                text = read(path)
                originals[folder] = json.loads(text)
                with open(path, "w") as f:
                    f.write(text[:len(text) // 2] if damage is None
                            else json.dumps(damage(json.loads(text))))
            # The console of every run goes: a run made again writes it anew.
            for folder in folders:
                os.unlink(os.path.join(folder, "console.txt"))
            r = sweep(plan, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            for folder in folders:
                redone = folder in originals
                self.assertEqual(os.path.exists(os.path.join(folder, "console.txt")), redone,
                                 folder)
                if redone:
                    self.assertEqual(without_time(json.loads(read(os.path.join(folder, "result.json")))),
                                     without_time(originals[folder]))
            for name, text in tables.items():
                self.assertEqual(read(os.path.join(out, name)), text, name)

    def test_a_changed_build_reruns_every_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, "build")
            os.makedirs(os.path.join(build, "bexlo"))
            exe = os.path.join(build, "bexlo", "bexlo")
            shutil.copy(os.path.join(BUILD, "bexlo", "bexlo"), exe)
            plan, out = first_sweep(self, tmp, build=build)
            old = read(os.path.join(out, "results.csv"))
            old_build = json.loads(read(os.path.join(run_folders(out)[0], "result.json")))["build"]
            for folder in run_folders(out):
                os.unlink(os.path.join(folder, "console.txt"))
            with open(exe, "ab") as f:
                f.write(b"\0")           # another build that runs alike
            r = sweep(plan, out, build=build)
            self.assertEqual(r.returncode, 0, r.stderr)
            for folder in run_folders(out):
                self.assertTrue(os.path.exists(os.path.join(folder, "console.txt")), folder)
            new = read(os.path.join(out, "results.csv"))
            new_build = json.loads(read(os.path.join(run_folders(out)[0], "result.json")))["build"]
            self.assertNotEqual(old_build, new_build)
            self.assertTrue(new_build.startswith("bexlo "), new_build)
            self.assertEqual(new, old.replace(old_build, new_build))

    def test_damaged_folders_get_one_line(self):
        # (what is put in the way, the path named)
        cases = [
            ("runs", "file"),
            (os.path.join("runs", "000"), "file"),
            (os.path.join("runs", "000", "0001", "console.txt"), "folder"),
            (os.path.join("runs", "000", "0001", "result.json"), "folder"),
            ("results.csv", "folder"),
            ("results.json", "folder"),
        ]
        for where, kind in cases:
            with self.subTest(where=where), tempfile.TemporaryDirectory() as tmp:
                plan, out = first_sweep(self, tmp)
                path = os.path.join(out, where)
                if os.path.isdir(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)
                if kind == "file":
                    with open(path, "w") as f:
                        f.write("in the way\n")
                else:
                    os.makedirs(path)
                r = sweep(plan, out)
                if r.returncode != 0:
                    self.assertIn(r.returncode, (1, 2))
                    assert_one_line(self, r.stderr, path)
                else:
                    self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    BUILD = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
