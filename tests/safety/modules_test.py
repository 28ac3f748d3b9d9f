#!/usr/bin/python3
"""The tools' safety modules on their own: strict JSON, atomic writes on a
full disk, the OUTDIR lock, programs stopped with their tool, failure
messages, exact value checks and build identities."""

import errno
import io
import os
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)

from mtd import check, errors, files, procs  # noqa: E402
from mtd.errors import InputError, ToolError  # noqa: E402


def gone(pid):
    """Whether process PID has ended (a zombie no one reaps counts as
    ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class StrictJson(unittest.TestCase):
    def load(self, text, raw=None):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "plan.json")
            with open(path, "wb") as f:
                f.write(raw if raw is not None else text.encode())
            return path, files.load_json_strict(path, "plan")

    def test_refused(self):
        cases = [
            ('{"ndkdd": 1, "nk": 1, "ndkdd": 2}', 'plan.json: the key "ndkdd" is given twice'),
            ('{"base": {"a": 1, "a": 1}}', 'plan.json: "base": the key "a" is given twice'),
            ('{"AN": [1, NaN]}', 'plan.json: "AN[1]" must be a number, not NaN (JSON has no NaN)'),
            ('{"AN": Infinity}', '"AN" must be a number, not Infinity (JSON has no Infinity)'),
            ('{"v": [{"AN": -Infinity}]}', '"v[0].AN" must be a number, not -Infinity'),
            ('{"seed": %s}' % ("7" * 5001), 'plan.json: "seed" must be an integer of at most '
             '10^18 in magnitude, not 777777777777...(5001 digits)'),
            ('{"seed": 1000000000000000001}', '"seed" must be an integer of at most 10^18 in '
             'magnitude, not 1000000000000000001'),
            ('{"AN": 1e400}', '"AN" must be a finite number, not 1e400'),
            ("NaN", "plan.json: the value must be a number, not NaN"),
            ('{"AN": [1, 2,]}', "not JSON: Expecting value at line 1 column 14"),
            ("[" * 100000, "nested too deeply"),
            ("", "not JSON: Expecting value at line 1 column 1"),
        ]
        for text, fragment in cases:
            with self.subTest(text=text[:40]):
                with self.assertRaises(InputError) as cm:
                    self.load(text)
                msg = cm.exception.message
                self.assertIn(fragment, msg)
                self.assertIn("plan.json: ", msg)
                self.assertNotIn("\n", msg)
                self.assertLess(len(msg), 300)
                self.assertEqual(cm.exception.status, 2)

    def test_not_text_missing_folder(self):
        with self.assertRaises(InputError) as cm:
            self.load(None, raw=b'{"title": "\xff"}')
        self.assertIn("is not UTF-8 text (byte 0xff at offset 11)", cm.exception.message)
        with tempfile.TemporaryDirectory() as tmp:
            with self.assertRaises(InputError) as cm:
                files.load_json_strict(tmp, "plan")
            self.assertEqual(cm.exception.message, "%s: the plan is a folder, not a file" % tmp)
            missing = os.path.join(tmp, "none.json")
            with self.assertRaises(InputError) as cm:
                files.load_json_strict(missing, "plan")
            self.assertEqual(cm.exception.message,
                             "%s: cannot read the plan: No such file or directory" % missing)

    def test_accepted(self):
        _, value = self.load('\ufeff{"a": [1, -1000000000000000000, 2.5e3], "b": {"a": 1}}')
        self.assertEqual(value, {"a": [1, -10 ** 18, 2500.0], "b": {"a": 1}})


class AtomicWrite(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def assert_unchanged_after_failure(self, folder, fail):
        path = os.path.join(folder, "results.json")
        files.write_atomic(path, "earlier complete table\n")
        with fail():
            with self.assertRaises(ToolError) as cm:
                files.write_atomic(path, "x" * 200000)
        self.assertIn(path + ": cannot write it: No space left on device", cm.exception.message)
        with open(path) as f:
            self.assertEqual(f.read(), "earlier complete table\n")
        self.assertEqual(sorted(os.listdir(folder)), ["results.json"])

    def test_whole_and_mode(self):
        path = os.path.join(self.tmp.name, "t.csv")
        files.write_atomic(path, "a,b\n")
        files.write_atomic(path, b"c,d\n")
        with open(path) as f:
            self.assertEqual(f.read(), "c,d\n")
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o666 & ~umask)
        self.assertEqual(os.listdir(self.tmp.name), ["t.csv"])

    def test_full_disk_simulated(self):
        real_write = os.write

        def failing(fd, data):
            if len(data) > 1000:
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            return real_write(fd, data)
        self.assert_unchanged_after_failure(self.tmp.name,
                                            lambda: mock.patch("os.write", failing))

    def test_full_disk_tmpfs(self):
        mnt = os.path.join(self.tmp.name, "small")
        os.mkdir(mnt)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("no tmpfs mount here (needs root): the simulated full disk stands in")
        try:
            import contextlib
            self.assert_unchanged_after_failure(mnt, contextlib.nullcontext)
        finally:
            subprocess.run(["umount", mnt])

    def test_append_names_the_file(self):
        log = os.path.join(self.tmp.name, "sweep.log")
        files.append_text(log, "a\n")
        files.append_text(log, "b\n")
        with open(log) as f:
            self.assertEqual(f.read(), "a\nb\n")
        with self.assertRaises(ToolError) as cm:
            files.append_text("/dev/full", "x" * 10000)
        self.assertEqual(cm.exception.message,
                         "/dev/full: cannot write it: No space left on device")

    def test_folder_in_place(self):
        path = os.path.join(self.tmp.name, "results.csv")
        os.mkdir(path)
        with self.assertRaises(ToolError) as cm:
            files.write_atomic(path, "x")
        self.assertIn(path + ": is a folder", cm.exception.message)

    def test_ensure_folder(self):
        blocker = os.path.join(self.tmp.name, "runs")
        with open(blocker, "w"):
            pass
        with self.assertRaises(ToolError) as cm:
            files.ensure_folder(os.path.join(blocker, "000", "0001"))
        self.assertEqual(cm.exception.message, "%s: a file is in the way of the folder %s"
                         % (blocker, os.path.join(blocker, "000", "0001")))
        files.ensure_folder(os.path.join(self.tmp.name, "a", "b"))
        self.assertTrue(os.path.isdir(os.path.join(self.tmp.name, "a", "b")))


HOLDER = """
import sys, time
sys.path.insert(0, sys.argv[1])
from mtd.files import OutdirLock
lock = OutdirLock(sys.argv[2], "mtdsweep")
print("locked", flush=True)
sys.stdin.read()
"""


class Lock(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_second_tool_refused(self):
        outdir = os.path.join(self.tmp.name, "out")
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, TOOLS, outdir],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline(), "locked\n")
        lock_file = os.path.join(outdir, files.LOCK_NAME)
        inode = os.stat(lock_file).st_ino
        with self.assertRaises(InputError) as cm:
            files.OutdirLock(outdir, "mtdtune")
        self.assertEqual(cm.exception.status, 2)
        self.assertEqual(cm.exception.message,
                         "%s: in use by mtdsweep (pid %d); one tool at a time per folder (wait "
                         "for it to end or choose another folder)" % (outdir, holder.pid))
        holder.stdin.close()
        holder.wait()
        holder.stdout.close()
        with files.OutdirLock(outdir, "mtdtune"):
            with open(lock_file) as f:
                self.assertEqual(f.read(), "%d mtdtune\n" % os.getpid())
            # a second lock in the same process is refused as well
            with self.assertRaises(InputError):
                files.OutdirLock(outdir, "mtdsweep")
        self.assertEqual(os.stat(lock_file).st_ino, inode)
        files.OutdirLock(outdir, "mtdsweep").release()

    def test_folder_in_use_by_a_program(self):
        folder = os.path.join(self.tmp.name, "run")
        os.mkdir(folder)
        self.assertIsNone(files.folder_in_use(folder))
        # a program's lock on its working folder, held by a child
        holder = subprocess.Popen(["flock", folder, "sh", "-c", "echo held; exec cat"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline(), "held\n")
            who = files.folder_in_use(folder)
            self.assertRegex(who, r"^(flock|cat|sh) \(pid \d+\)$")
        finally:
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()
        self.assertIsNone(files.folder_in_use(folder))
        self.assertIsNone(files.folder_in_use(os.path.join(self.tmp.name, "none")))

    def test_file_in_place(self):
        outdir = os.path.join(self.tmp.name, "out")
        with open(outdir, "w"):
            pass
        with self.assertRaises(InputError) as cm:
            files.OutdirLock(outdir, "mtdsweep")
        self.assertEqual(cm.exception.message, outdir + ": OUTDIR is a file, not a folder")
        self.assertEqual(cm.exception.status, 2)
        os.unlink(outdir)
        os.makedirs(os.path.join(outdir, files.LOCK_NAME))
        with self.assertRaises(InputError) as cm:
            files.OutdirLock(outdir, "mtdsweep")
        self.assertIn(os.path.join(outdir, files.LOCK_NAME) + ": is a folder",
                      cm.exception.message)


TOOL = """
import os, sys
sys.path.insert(0, sys.argv[1])
from mtd.errors import main_guard
from mtd.procs import Children, install_signals
folder = sys.argv[2]

def main(argv):
    children = Children(grace=float(argv[0]))
    with install_signals(children):
        procs = []
        # a program and the program it starts, and one that ignores SIGTERM
        procs.append(children.start(["/bin/sh", "-c", "sleep 300 & echo $! > g; mv g grand; exec sleep 300"],
                                    folder, None, None))
        procs.append(children.start(["/bin/sh", "-c", "trap '' TERM; touch stubborn; "
                                     "while :; do sleep 1; done"], folder, None, None))
        while not all(os.path.exists(os.path.join(folder, f)) for f in ("grand", "stubborn")):
            os.sched_yield()
        print(" ".join(str(p.pid) for p in procs), flush=True)
        for p in procs:
            children.wait(p)
    return 0

sys.exit(main_guard("fixture", main, sys.argv[3:]))
"""


class Signals(unittest.TestCase):
    def test_programs_stop_with_the_tool(self):
        for sig, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129), (signal.SIGINT, 130)):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
                tool = subprocess.Popen([sys.executable, "-c", TOOL, TOOLS, tmp, "0.3"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True)
                pids = [int(p) for p in tool.stdout.readline().split()]
                with open(os.path.join(tmp, "grand")) as f:
                    pids.append(int(f.read()))
                self.assertEqual(len(pids), 3)
                tool.send_signal(sig)
                _, err = tool.communicate()
                self.assertEqual(tool.returncode, status)
                self.assertEqual(err, "fixture: interrupted by %s\n" % sig.name)
                for pid in pids:
                    self.assertTrue(gone(pid), "process %d outlived the tool" % pid)

    def test_no_start_once_stopping(self):
        children = procs.Children()
        children.stop_all(signum=signal.SIGTERM)
        with self.assertRaises(errors.Interrupted) as cm:
            children.start(["true"], None, None, None)
        self.assertEqual(cm.exception.status, 143)

    def test_cannot_start(self):
        with tempfile.TemporaryDirectory() as tmp:
            exe = os.path.join(tmp, "bexlo")
            with open(exe, "wb") as f:
                f.write(b"\x7fELF\x00garbage")
            os.chmod(exe, 0o755)
            with self.assertRaises(errors.RunFailed) as cm:
                procs.Children().start([exe], tmp, None, None)
            self.assertEqual(cm.exception.message, exe + ": cannot start it: Exec format error")


class FailureText(unittest.TestCase):
    def test_table(self):
        cases = [
            # stderr.txt, console.txt, status, expected
            (b"bexlo: bexlot.c: No space left on device\n", b"x\n", 3,
             "bexlo exited with status 3: bexlo: bexlot.c: No space left on device"),
            (b"a\n\nb\nc\nd\n", b"", 1, "bexlo exited with status 1: b / c / d"),
            (b"", b"AN=2.5\n\x00\x00last line\n", 3,
             "bexlo exited with status 3: AN=2.5 / last line"),
            (None, None, 3, "bexlo exited with status 3"),
            (b"", b"", -9, "bexlo was killed by SIGKILL"),
        ]
        for err, con, status, expected in cases:
            with self.subTest(expected=expected), tempfile.TemporaryDirectory() as tmp:
                for name, data in (("stderr.txt", err), ("console.txt", con)):
                    if data is not None:
                        with open(os.path.join(tmp, name), "wb") as f:
                            f.write(data)
                self.assertEqual(procs.failure_text(tmp, "bexlo", status), expected)

    def test_message_kept_when_its_file_is_not(self):
        with tempfile.TemporaryDirectory() as tmp:
            children = procs.Children()
            lost = os.path.join(tmp, "gone", "stderr.txt")
            p = children.start(["/bin/sh", "-c", "echo 'bexlo: bexlot.c: No space left on "
                                "device' >&2; exit 3"], tmp, None, lost)
            status = children.wait(p)
            self.assertEqual(status, 3)
            self.assertEqual(procs.failure_text(tmp, "bexlo", status, p),
                             "bexlo exited with status 3: bexlo: bexlot.c: No space left on "
                             "device (its stderr could not be kept: %s: No such file or "
                             "directory)" % lost)
            kept = os.path.join(tmp, "stderr.txt")
            p = children.start(["/bin/sh", "-c", "echo oops >&2; exit 2"], tmp, None, kept)
            self.assertEqual(children.wait(p), 2)
            with open(kept) as f:
                self.assertEqual(f.read(), "oops\n")
            # stderr an open file on a full disk; the message found by folder
            os.unlink(kept)
            with open("/dev/full", "wb") as full:
                p = children.start(["/bin/sh", "-c", "echo 'bexlo: cannot write bexlot.c: No "
                                    "space left on device' >&2; exit 3"], tmp, None, full)
                status = children.wait(p)
            self.assertEqual(procs.failure_text(tmp, "bexlo", status),
                             "bexlo exited with status 3: bexlo: cannot write bexlot.c: No space "
                             "left on device (its stderr could not be kept: /dev/full: No space "
                             "left on device)")
            # a file the caller closes before the program ends
            with open(kept, "wb") as err:
                p = children.start(["/bin/sh", "-c", "sleep 0.2; echo late >&2"], tmp, None, err)
            self.assertEqual(children.wait(p), 0)
            with open(kept) as f:
                self.assertEqual(f.read(), "late\n")


class MainGuard(unittest.TestCase):
    def run_guard(self, fault):
        def fn(argv):
            if isinstance(fault, BaseException):
                raise fault
            return fault
        err = io.StringIO()
        with mock.patch("sys.stderr", err):
            status = errors.main_guard("mtdsweep", fn, [])
        return status, err.getvalue()

    def test_table(self):
        cases = [
            (None, 0, ""),
            (3, 3, ""),
            (ToolError("a\nb"), 1, "mtdsweep: a b\n"),
            (InputError('"nk" must be an integer in 1..4, not true'), 2,
             'mtdsweep: "nk" must be an integer in 1..4, not true\n'),
            (errors.RunFailed("run 3 failed"), 1, "mtdsweep: run 3 failed\n"),
            (errors.Interrupted(signal.SIGHUP), 129, "mtdsweep: interrupted by SIGHUP\n"),
            (KeyboardInterrupt(), 130, "mtdsweep: interrupted by SIGINT\n"),
            (FileNotFoundError(errno.ENOENT, "No such file or directory", "plan.json"), 2,
             "mtdsweep: plan.json: No such file or directory\n"),
            (IsADirectoryError(errno.EISDIR, "Is a directory", "out/results.csv"), 2,
             "mtdsweep: out/results.csv: is a folder, not a file\n"),
            (OSError(errno.ENOSPC, "No space left on device", "out/x"), 1,
             "mtdsweep: out/x: No space left on device\n"),
            (ValueError("bad"), 1, "mtdsweep: internal error: ValueError: bad (at "),
        ]
        for fault, status, text in cases:
            with self.subTest(fault=repr(fault)):
                got_status, got_text = self.run_guard(fault)
                self.assertEqual(got_status, status)
                self.assertTrue(got_text.startswith(text), got_text)
                self.assertLessEqual(got_text.count("\n"), 1)


class Values(unittest.TestCase):
    def test_refused(self):
        cases = [
            (lambda: check.check_int("ndkdd", "100", 1, 14300000),
             '"ndkdd" must be an integer in 1..14300000, not "100"'),
            (lambda: check.check_int("nk", True, 1, 4), '"nk" must be an integer in 1..4, not true'),
            (lambda: check.check_int("ndkdd", 2.5, 1, 10), '"ndkdd" must be an integer in 1..10, not 2.5'),
            (lambda: check.check_int("ndkdd", -5, 1, None), '"ndkdd" must be an integer of 1 or more, not -5'),
            (lambda: check.check_int("code", 2 ** 40, -2 ** 31, 2 ** 31 - 1),
             '"code" must be an integer in -2147483648..2147483647, not 1099511627776'),
            (lambda: check.check_number("AN", "2.5", -1000, 1000),
             '"AN" must be a number in -1000..1000, not "2.5"'),
            (lambda: check.check_number("AN", 1001, -1000, 1000),
             '"AN" must be a number in -1000..1000, not 1001'),
            (lambda: check.check_list("poly", [], item=None), '"poly" must not be an empty list'),
            (lambda: check.check_list("AN", {"a": 1}), '"AN" must be a list, not {"a": 1}'),
            (lambda: check.check_list("decp", [1, 2, "3"], item=lambda k, v: check.check_int(k, v, 0)),
             '"decp[2]" must be an integer of 0 or more, not "3"'),
            (lambda: check.check_list("decp", [1] * 101, max_len=100),
             '"decp" must have at most 100 entries, not 101'),
            (lambda: check.check_str("program", "bexl", choices=("bexlo", "tilmar")),
             '"program" must be "bexlo" or "tilmar", not "bexl"'),
            (lambda: check.check_str("title", "a\nb"), '"title" must be one line (no line end)'),
            (lambda: check.check_str("title", 7), '"title" must be a string, not 7'),
            (lambda: check.check_bool("allow", 1), '"allow" must be true or false, not 1'),
            (lambda: check.check_object("base", {"ndkd": 1}, valid=("ndkdd", "nk")),
             '"base": unknown key "ndkd" (did you mean "ndkdd"?)'),
            (lambda: check.check_object("", {}, valid=("AN",), required=("AN",)),
             'the key "AN" is missing'),
            (lambda: check.check_int("x", "y" * 500), None),
        ]
        for fn, expected in cases:
            with self.assertRaises(InputError) as cm:
                fn()
            if expected is None:
                self.assertLess(len(cm.exception.message), 120)
            else:
                self.assertEqual(cm.exception.message, expected)
            self.assertEqual(cm.exception.status, 2)

    def test_accepted(self):
        self.assertEqual(check.check_int("nk", 4, 1, 4), 4)
        self.assertEqual(check.check_number("AN", -2, -1000, 1000), -2)
        self.assertEqual(check.check_number("AN", 2.5), 2.5)
        self.assertEqual(check.check_list("AN", [1.5]), [1.5])
        self.assertEqual(check.check_list("x", [], nonempty=False), [])


BEXLO_RESULT = {
    "program": "bexlo", "key": "ab" * 32, "build": "bexlo 1.0.0 sha256:0123456789abcdef",
    "point": 0, "run": 3, "seconds": 0.2, "kst": 5, "kst1": 6,
    "info": 1000, "channel_errors": 31, "check_channel_errors": 26, "errors": [7, 4, 0],
    "decided": [1000, 1000, 1000], "iterat": 3, "nk": 1, "nr": 1, "ndkdd": 1000, "AN": 2.5,
    "capacity16": 0.88}
TILMAR_RESULT = {
    "program": "tilmar", "key": "cd" * 32, "build": "tilmar 1.0.0 sha256:0123456789abcdef",
    "point": 1, "run": 0, "info": 2000, "channel_errors": 83, "check_channel_errors": 64,
    "decided": [1982, 1964], "errors": [63, 25], "inferred": False, "redone": False}
TUNE_RESULT = {
    "program": "tilmar", "key": "ef" * 32, "build": "tilmar 1.0.0 sha256:0123456789abcdef",
    "passes": [{"nnpp": 260, "info": 2000, "channel_errors": 530, "check_channel_errors": 507,
                "decided": [1982, 1964], "errors": [533, 529]},
               {"nnpp": 36, "info": 2000, "channel_errors": 83, "check_channel_errors": 64,
                "decided": [1982, 1964], "errors": [63, 25]}],
    "func": 25, "cut": False, "err_P": 25, "decided_P": 1964}


class Results(unittest.TestCase):
    def damaged(self, res, path, value):
        import copy
        res = copy.deepcopy(res)
        obj = res
        for k in path[:-1]:
            obj = obj[k]
        if value is KeyError:
            del obj[path[-1]]
        else:
            obj[path[-1]] = value
        return res

    def test_whole_results_pass(self):
        for res in (BEXLO_RESULT, TILMAR_RESULT, TUNE_RESULT):
            self.assertIsNone(check.verify_result(res, res["program"]))
        inferred = dict(TILMAR_RESULT, channel_errors=None, check_channel_errors=None,
                        inferred=True)
        self.assertIsNone(check.verify_result(inferred, "tilmar"))

    def test_damaged_results_fail(self):
        cases = [
            (BEXLO_RESULT, ("errors", 1), -4, '"errors[1]" is -4, below 0'),
            (BEXLO_RESULT, ("errors", 0), 1001, '"errors[0]" is 1001, more than the 1000 decided'),
            (BEXLO_RESULT, ("errors",), [7, 4], '"errors" has 2 entries, not 3'),
            (BEXLO_RESULT, ("info",), "1000", '"info" is "1000", not a count'),
            (BEXLO_RESULT, ("info",), True, '"info" is true, not a count'),
            (BEXLO_RESULT, ("info",), 1000.0, '"info" is 1000.0, not a count'),
            (BEXLO_RESULT, ("info",), 5000, '"info" is 5000, more than ndkdd x nk = 1000'),
            (BEXLO_RESULT, ("channel_errors",), KeyError, 'the field "channel_errors" is missing'),
            (BEXLO_RESULT, ("channel_errors",), 1001,
             '"channel_errors" is 1001, more than the 1000 information symbols'),
            (BEXLO_RESULT, ("AN",), None, '"AN" is null, not a number'),
            (BEXLO_RESULT, ("iterat",), 2, '"errors" has 3 entries, not iterat=2'),
            (BEXLO_RESULT, ("decided", 2), 999, '"decided[2]" is 999, not the 1000 information'),
            (BEXLO_RESULT, ("program",), "tilmar", '"program" is "tilmar", not "bexlo"'),
            (BEXLO_RESULT, ("build",), KeyError, '"build" is null, not a text'),
            (BEXLO_RESULT, ("key",), 7, '"key" is 7, not a text'),
            (BEXLO_RESULT, ("run",), -1, '"run" is -1, below 0'),
            (BEXLO_RESULT, ("decided",), KeyError, 'the field "decided" is missing'),
            (TILMAR_RESULT, ("errors", 1), 1965, '"errors[1]" is 1965, more than the 1964 decided'),
            (TILMAR_RESULT, ("errors",), [], '"errors" has 0 entries, not 2'),
            (TILMAR_RESULT, ("decided",), "x", '"decided" is "x", not a list of counts'),
            (TILMAR_RESULT, ("channel_errors",), None, '"channel_errors" is null, not a count'),
            (TILMAR_RESULT, ("inferred",), 1, '"inferred" is 1, not true or false'),
            (TUNE_RESULT, ("passes",), [], '"passes" is [], not a list of passes'),
            (TUNE_RESULT, ("passes", 1, "errors", 0), -1, '"passes[1].errors[0]" is -1, below 0'),
            (TUNE_RESULT, ("passes", 0, "nnpp"), "260", '"passes[0].nnpp" is "260", not an integer'),
            (TUNE_RESULT, ("err_P",), 2000, '"err_P" is 2000, more than the 1964 decided'),
            (TUNE_RESULT, ("func",), -3, '"func" is -3, below 0'),
        ]
        for res, path, value, reason in cases:
            with self.subTest(path=path, value=value):
                got = check.verify_result(self.damaged(res, path, value), res["program"])
                self.assertIsNotNone(got)
                if reason is not None:
                    self.assertTrue(got.startswith(reason), got)
        for res in ([], "x", None):
            self.assertEqual(check.verify_result(res, "bexlo"), "not an object")


class Builds(unittest.TestCase):
    def test_identity(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "bexlo"))
            exe = os.path.join(tmp, "bexlo", "bexlo")

            def make(data, when):
                with open(exe, "wb") as f:
                    f.write(data)
                os.utime(exe, ns=(1, when))
            make(b"\x7fELF one build", 10 ** 18)
            first = check.program_version(exe)
            self.assertRegex(first, r"^bexlo sha256:[0-9a-f]{16}$")
            self.assertEqual(check.program_version(exe), first)
            make(b"\x7fELF another build", 2 * 10 ** 18)
            second = check.program_version(exe)
            self.assertNotEqual(second, first)
            with open(os.path.join(tmp, "CMakeCache.txt"), "w") as f:
                f.write("CMAKE_PROJECT_NAME:STATIC=mtdsim\nCMAKE_PROJECT_VERSION:STATIC=1.0.0\n")
            make(b"\x7fELF another build", 3 * 10 ** 18)
            self.assertEqual(check.program_version(exe), second.replace(" ", " 1.0.0 "))
            os.unlink(exe)
            with self.assertRaises(InputError) as cm:
                check.program_version(exe)
            self.assertEqual(cm.exception.message, exe + ": cannot read the program: "
                             "No such file or directory")


if __name__ == "__main__":
    unittest.main(verbosity=1)
