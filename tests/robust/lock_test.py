#!/usr/bin/env python3
"""One run per folder, whatever happens to the parameter files meanwhile:
a run holds its lock on the folder itself, so a parameter file replaced by
rename (an editor's save, `sed -i`) or deleted and written anew (`git
checkout`) leaves the lock in place, and a second run of either program is
refused with exit status 2 before it writes anything.

Each first run is held still (SIGSTOP) from the moment its lock shows in
/proc/locks until the checks are done, so nothing here depends on timing.

Usage: lock_test.py TILMAR_EXE BEXLO_EXE
"""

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
EXE = {}
PARAMS = {"tilmar": ["tilmard.c", "tilmarpd.c"], "bexlo": ["bexlod.c"]}
OUTPUTS = {"tilmar": ["tilmart.c", "graft.c", "graftt.c", "Nkdpt.c"], "bexlo": ["bexlot.c"]}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def prepare(program, folder):
    for name in PARAMS[program]:
        shutil.copy(os.path.join(ROOT, "examples", program, name), folder)


def run(program, folder):
    r = subprocess.run([EXE[program]], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=600)
    return r.returncode, r.stderr.decode("latin-1")


def holds_flock(pid):
    with open("/proc/locks") as f:
        return any(line.split()[1:2] == ["FLOCK"] and line.split()[4:5] == [str(pid)] for line in f)


def start_held(program, folder):
    """Starts a run and stops it as soon as it holds its lock."""
    p = subprocess.Popen([EXE[program]], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    end = time.monotonic() + 60
    while not holds_flock(p.pid):
        if p.poll() is not None or time.monotonic() > end:
            p.kill()
            p.communicate()
            raise AssertionError(f"{program} ended or never took its lock")
    p.send_signal(signal.SIGSTOP)
    return p


def replace_by_rename(path):
    """An editor's save or `sed -i`: a new file renamed over the old one."""
    shutil.copy(path, path + ".new")
    os.replace(path + ".new", path)


def delete_and_write(path):
    """`git checkout`: the file removed and written anew."""
    data = read(path)
    os.unlink(path)
    with open(path, "wb") as f:
        f.write(data)


def lone_outputs(program):
    with tempfile.TemporaryDirectory() as folder:
        prepare(program, folder)
        status, err = run(program, folder)
        assert status == 0, err
        return {name: read(os.path.join(folder, name)) for name in OUTPUTS[program]}


def masked(data):
    """An output without its clock and speed figures: the numbers (digits,
    points, blanks, and "inf" or "nan" where a time measured as 0 divides)
    of every line that tells a time or a speed."""
    timed = re.compile(rb"time|speed|\bms\b|\bs\b")
    return b"\n".join(re.sub(rb"[\d.\s]|inf|nan", b"", line) if timed.search(line) else line
                       for line in data.split(b"\n"))


class ReplacedParameterFile(unittest.TestCase):
    def test_a_second_run_is_refused_whatever_replaced_the_file(self):
        lone = {program: lone_outputs(program) for program in PARAMS}
        for program in PARAMS:
            other = "bexlo" if program == "tilmar" else "tilmar"
            for replace in (replace_by_rename, delete_and_write):
                with self.subTest(program=program, replace=replace.__name__), \
                        tempfile.TemporaryDirectory() as folder:
                    prepare(program, folder)
                    prepare(other, folder)
                    first = start_held(program, folder)
                    try:
                        for name in PARAMS[program] + PARAMS[other]:
                            replace(os.path.join(folder, name))
                        where = os.path.realpath(folder)
                        before = {name: os.path.exists(os.path.join(folder, name)) for name in OUTPUTS[other]}
                        self.assertEqual(
                            run(program, folder),
                            (2, f"{program}: another {program} run (process {first.pid}) is working in the "
                                f"folder {where} (it holds a lock on the folder); one run per folder\n"))
                        self.assertEqual(
                            run(other, folder),
                            (2, f"{other}: a {program} run (process {first.pid}) is working in the "
                                f"folder {where} (it holds a lock on the folder); one run per folder\n"))
                        # the refused runs created nothing
                        self.assertEqual(
                            {name: os.path.exists(os.path.join(folder, name)) for name in OUTPUTS[other]}, before)
                    finally:
                        first.send_signal(signal.SIGCONT)
                        _, err = first.communicate(timeout=600)
                    self.assertEqual(first.returncode, 0, err)
                    for name in OUTPUTS[program]:
                        self.assertEqual(masked(read(os.path.join(folder, name))),
                                         masked(lone[program][name]), name)
                    # the lock went with the first run
                    self.assertEqual(run(program, folder)[0], 0)

    def test_a_folder_that_cannot_be_locked_runs_unguarded(self):
        """A folder without read permission cannot be opened to lock it: the
        run says so on stderr and goes on (run as nobody when the tests run
        as root, whom permissions do not stop)."""
        def as_nobody():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as bindir:
            # A copy of the program that nobody may start (the build folder
            # may lie below a home that only its owner enters).
            exe = os.path.join(bindir, "tilmar")
            shutil.copy(EXE["tilmar"], exe)
            os.chmod(exe, 0o755)
            os.chmod(bindir, 0o755)
            prepare("tilmar", folder)
            for name in PARAMS["tilmar"]:
                os.chmod(os.path.join(folder, name), 0o644)
            os.chmod(folder, 0o333)
            try:
                r = subprocess.run([exe], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, preexec_fn=as_nobody, timeout=600)
            finally:
                os.chmod(folder, 0o755)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.decode(),
                             f"tilmar: cannot lock the folder {os.path.realpath(folder)} (Permission denied); this "
                             f"run goes on without the one-run-per-folder guard\n")
            self.assertEqual(masked(read(os.path.join(folder, "graft.c"))), masked(lone_outputs("tilmar")["graft.c"]))


if __name__ == "__main__":
    EXE["tilmar"], EXE["bexlo"] = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
