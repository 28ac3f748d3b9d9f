#!/usr/bin/env python3
"""Both programs as processes, in the ways a run can go wrong: outputs that
cannot be written, refused runs that must leave an earlier run's outputs as
they were, a second run in the same folder, signals, a closed stdout, and a
terminal shared by the console and the progress line.

Usage: robust_test.py TILMAR_EXE BEXLO_EXE
"""

import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = {}

TILMAR_OUTPUTS = ["tilmart.c", "graft.c", "graftt.c", "Nkdpt.c", "xdecvt.c", "xcmpg.c", "xcmp1.c",
                  "xcmp2.c", "xcmp3.c", "xferr.c"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def read_if_there(path):
    try:
        return read(path)
    except OSError:
        return b""


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def set_entry(path, key, value):
    """Sets the value of one `key=value` entry of a parameter file."""
    text = read(path)
    new, n = re.subn(rb"(\b" + key.encode() + rb"=)-?\d+(\.\d+)?", rb"\g<1>" + str(value).encode(), text,
                     count=1)
    assert n == 1, key
    write(path, new)


def tilmar_folder(folder, ndkdd=None):
    for name in ["tilmard.c", "tilmarpd.c"]:
        shutil.copy(os.path.join(ROOT, "examples", "tilmar", name), folder)
    if ndkdd is not None:
        set_entry(os.path.join(folder, "tilmard.c"), "ndkdd", ndkdd)


def bexlo_folder(folder, ndkdd=None):
    shutil.copy(os.path.join(ROOT, "examples", "bexlo", "bexlod.c"), folder)
    if ndkdd is not None:
        set_entry(os.path.join(folder, "bexlod.c"), "ndkdd", ndkdd)


def run(program, folder, stdout=subprocess.DEVNULL, preexec_fn=None):
    r = subprocess.run([EXE[program]], cwd=folder, stdin=subprocess.DEVNULL, stdout=stdout,
                       stderr=subprocess.PIPE, preexec_fn=preexec_fn, timeout=600)
    return r.returncode, r.stderr.decode("latin-1")


def snapshot(folder):
    return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}


def wait_for(predicate, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def file_limit(size):
    """For the child: files may not grow past `size` bytes, and the attempt
    is an error (EFBIG), not a signal."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


small_file_limit = file_limit(65536)


class WriteFailures(unittest.TestCase):
    def check_full(self, program, prepare, message):
        with tempfile.TemporaryDirectory() as folder:
            prepare(folder)
            with open("/dev/full", "wb") as full:
                status, err = run(program, folder, stdout=full)
            self.assertEqual(status, 3, err)
            self.assertEqual(err, f"{program}: cannot write {message}: No space left on device\n")

    def test_stdout_on_dev_full(self):
        self.check_full("tilmar", tilmar_folder, "standard output")
        self.check_full("bexlo", bexlo_folder, "standard output")

    def test_file_size_limit(self):
        with tempfile.TemporaryDirectory() as folder:
            tilmar_folder(folder)
            status, err = run("tilmar", folder, preexec_fn=small_file_limit)
            self.assertEqual(status, 3, err)
            self.assertEqual(err, "tilmar: cannot write tilmart.c: File too large\n")
            self.assertEqual(size_of(os.path.join(folder, "tilmart.c")), 65536)
        # bexlo writes less than 64 KB: its console appended to a log that
        # is nearly full, and its transcript under a smaller limit.
        with tempfile.TemporaryDirectory() as folder:
            bexlo_folder(folder)
            log = os.path.join(folder, "log.txt")
            write(log, b"." * 60000)
            with open(log, "ab") as out:
                status, err = run("bexlo", folder, stdout=out, preexec_fn=small_file_limit)
            self.assertEqual(status, 3, err)
            self.assertEqual(err, "bexlo: cannot write standard output: File too large\n")
            status, err = run("bexlo", folder, preexec_fn=file_limit(4096))
            self.assertEqual(status, 3, err)
            self.assertEqual(err, "bexlo: cannot write bexlot.c: File too large\n")

    def test_the_first_pass_is_kept_when_a_later_one_fails(self):
        # tilmar's graft.c gets one line a pass and is flushed after each:
        # with the transcript cut by the limit, the lines before stay.
        with tempfile.TemporaryDirectory() as folder:
            tilmar_folder(folder)
            status, _ = run("tilmar", folder, preexec_fn=small_file_limit)
            self.assertEqual(status, 3)
            graft = read(os.path.join(folder, "graft.c"))
            self.assertTrue(graft.startswith(b"\n new!!->  260 "), graft)


class RefusedRunsLeaveOutputsAlone(unittest.TestCase):
    """A refused run exits 2 and every output of the earlier run in the
    folder stays byte for byte as it was."""

    def earlier_run(self, folder):
        tilmar_folder(folder)
        status, err = run("tilmar", folder)
        self.assertEqual(status, 0, err)
        return snapshot(folder)

    def test_refusals(self):
        cases = [
            ("nnppmin 0", lambda f: set_entry(os.path.join(f, "tilmard.c"), "nnppmin", 0), "nnppmin"),
            ("nnppmin negative", lambda f: set_entry(os.path.join(f, "tilmard.c"), "nnppmin", -3),
             "nnppmin"),
            ("ndkdd beyond the counters", lambda f: set_entry(os.path.join(f, "tilmard.c"), "ndkdd",
                                                                1073741824), "ndkdd"),
        ]
        for name, change, key in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                self.earlier_run(folder)
                change(folder)
                before = snapshot(folder)
                status, err = run("tilmar", folder)
                self.assertEqual(status, 2, err)
                self.assertTrue(err.startswith("tilmar: "), err)
                self.assertIn(key, err)
                self.assertEqual(snapshot(folder), before)

    def test_an_output_that_cannot_be_created_truncates_none(self):
        with tempfile.TemporaryDirectory() as folder:
            before = self.earlier_run(folder)
            os.remove(os.path.join(folder, "graft.c"))
            os.mkdir(os.path.join(folder, "graft.c"))
            status, err = run("tilmar", folder)
            self.assertEqual(status, 2)
            self.assertEqual(err, "tilmar: cannot create the output file graft.c: Is a directory\n")
            for name in TILMAR_OUTPUTS:
                if name != "graft.c":
                    self.assertEqual(read(os.path.join(folder, name)), before[name], name)

    def test_bexlo_refusal_keeps_the_transcript(self):
        with tempfile.TemporaryDirectory() as folder:
            bexlo_folder(folder)
            self.assertEqual(run("bexlo", folder)[0], 0)
            before = read(os.path.join(folder, "bexlot.c"))
            set_entry(os.path.join(folder, "bexlod.c"), "ndkdd", 99999999)
            status, err = run("bexlo", folder)
            self.assertEqual(status, 2)
            self.assertTrue(err.startswith("bexlo: bexlod.c: ndkdd=99999999"), err)
            self.assertEqual(read(os.path.join(folder, "bexlot.c")), before)


def sanitized(program):
    version = subprocess.run([EXE[program], "--version"], stdout=subprocess.PIPE).stdout
    return b"-fsanitize" in version


def memory_limit(size):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return limit


class OutOfMemory(unittest.TestCase):
    """Memory that cannot be had: exit 2 before any output is opened."""

    def test_both_programs(self):
        # tilmar's window (10 MB) and bexlo's planes (44 MB) beyond the limit,
        # the programs themselves within it
        cases = [("tilmar", tilmar_folder, 14 << 20, "tilmar: cannot allocate the symbol window for this code\n"),
                 ("bexlo", bexlo_folder, 20 << 20, "bexlo: cannot allocate the symbol planes (3 byte planes of "
                                         "14400000 rows, 1 + 1 columns)\n")]
        for program, prepare, limit, message in cases:
            if sanitized(program):
                self.skipTest("the sanitizers reserve more address space than the limit")
            with self.subTest(program=program), tempfile.TemporaryDirectory() as folder:
                prepare(folder)
                self.assertEqual(run(program, folder)[0], 0)
                before = snapshot(folder)
                status, err = run(program, folder, preexec_fn=memory_limit(limit))
                self.assertEqual(status, 2)
                self.assertEqual(err, message)
                self.assertEqual(snapshot(folder), before)


class ClosedStdout(unittest.TestCase):
    def test_console_text_never_lands_in_a_file(self):
        with tempfile.TemporaryDirectory() as plain, tempfile.TemporaryDirectory() as closed:
            tilmar_folder(plain)
            tilmar_folder(closed)
            self.assertEqual(run("tilmar", plain)[0], 0)
            r = subprocess.run(f"'{EXE['tilmar']}' </dev/null >&-", shell=True, cwd=closed,
                               stderr=subprocess.PIPE)
            self.assertEqual(r.returncode, 0, r.stderr)
            mask = re.compile(rb"(Current time: .{19}|time +is +-?\d+|delta=-?\d+ s +-?\d+)")
            for name in TILMAR_OUTPUTS:
                self.assertEqual(mask.sub(b"", read(os.path.join(closed, name))),
                                 mask.sub(b"", read(os.path.join(plain, name))), name)


class OneRunPerFolder(unittest.TestCase):
    def test_second_run_is_refused_and_the_first_finishes_intact(self):
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as alone:
            tilmar_folder(folder, ndkdd=4000000)
            tilmar_folder(alone, ndkdd=4000000)
            first = subprocess.Popen([EXE["tilmar"]], cwd=folder, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                self.assertTrue(wait_for(lambda: size_of(os.path.join(folder, "tilmart.c")) > 0))
                status, err = run("tilmar", folder)
                self.assertEqual(status, 2)
                self.assertEqual(err, f"tilmar: another tilmar run (process {first.pid}) is working in "
                                      f"the folder {os.path.realpath(folder)} (it holds a lock on the "
                                      f"folder); one run per folder\n")
            finally:
                _, first_err = first.communicate(timeout=300)
            self.assertEqual(first.returncode, 0, first_err)
            self.assertEqual(run("tilmar", alone)[0], 0)
            for name in ["graft.c", "graftt.c"]:
                self.assertEqual(read(os.path.join(folder, name)), read(os.path.join(alone, name)))
            # the lock went with the first run
            self.assertEqual(run("tilmar", folder)[0], 0)

    def test_bexlo_too(self):
        with tempfile.TemporaryDirectory() as folder:
            bexlo_folder(folder, ndkdd=14000000)
            first = subprocess.Popen([EXE["bexlo"]], cwd=folder, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(folder, "bexlot.c"))))
                status, err = run("bexlo", folder)
            finally:
                first.communicate(timeout=300)
            self.assertEqual(status, 2)
            self.assertIn("another bexlo run", err)
            self.assertEqual(first.returncode, 0)


class Signals(unittest.TestCase):
    def start(self, program, folder, started):
        p = subprocess.Popen([EXE[program]], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=open(os.path.join(folder, "console.txt"), "wb"), stderr=subprocess.PIPE)
        self.assertTrue(wait_for(lambda: started(folder)))
        return p

    def test_tilmar_sighup_writes_the_pass_reports(self):
        with tempfile.TemporaryDirectory() as folder:
            # one long first pass, not ended by the error limit
            tilmar_folder(folder, ndkdd=200000000)
            set_entry(os.path.join(folder, "tilmard.c"), "errlim", 2000000000)
            p = self.start("tilmar", folder, lambda f: size_of(os.path.join(f, "tilmart.c")) > 0)
            time.sleep(0.5)
            p.send_signal(signal.SIGHUP)
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 129, err)
            transcript = read(os.path.join(folder, "tilmart.c"))
            self.assertIn(b"\n I go to end", transcript)
            self.assertIn(b" - 555 - p=ch=260/1000 ", transcript)
            graft = read(os.path.join(folder, "graft.c"))
            self.assertEqual(graft.count(b"new!!->"), 1)

    def test_bexlo_sigint_ends_with_its_closing_line(self):
        line = b"\n bexlo: run ended by SIGINT (signal 2) before its end; the counts above are incomplete\n"
        with tempfile.TemporaryDirectory() as folder:
            bexlo_folder(folder, ndkdd=14000000)
            p = self.start("bexlo", folder, lambda f: b"inf start" in read_if_there(os.path.join(f, "bexlot.c")))
            p.send_signal(signal.SIGINT)
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 130, err)
            self.assertTrue(read(os.path.join(folder, "bexlot.c")).endswith(line))
            self.assertTrue(read(os.path.join(folder, "console.txt")).endswith(line))


class Screen:
    """The text a terminal shows for a byte stream: enough of the controls
    for line ends, carriage returns, cursor save/restore, index and reverse
    index, and erase to the end of the line."""

    def __init__(self):
        self.lines = [[]]
        self.row = self.col = 0
        self.saved = (0, 0)

    def _put(self, ch):
        line = self.lines[self.row]
        while len(line) < self.col:
            line.append(" ")
        if self.col < len(line):
            line[self.col] = ch
        else:
            line.append(ch)
        self.col += 1

    def _down(self):
        self.row += 1
        while len(self.lines) <= self.row:
            self.lines.append([])

    def feed(self, data):
        text = data.decode("latin-1")
        i = 0
        while i < len(text):
            c = text[i]
            if c == "\x1b":
                m = re.match(r"\x1b\[(\d*)([A-Za-z])", text[i:])
                if m:
                    n = int(m.group(1) or 1)
                    if m.group(2) == "K":
                        del self.lines[self.row][self.col:]
                    elif m.group(2) == "A":
                        self.row = max(0, self.row - n)
                    elif m.group(2) == "C":
                        self.col += n
                    i += len(m.group(0))
                    continue
                op = text[i + 1:i + 2]
                if op == "7":
                    self.saved = (self.row, self.col)
                elif op == "8":
                    self.row, self.col = self.saved
                elif op == "D":
                    self._down()
                elif op == "M":
                    self.row = max(0, self.row - 1)
                i += 2
                continue
            if c == "\n":
                self._down()
            elif c == "\r":
                self.col = 0
            elif c >= " ":
                self._put(c)
            i += 1

    def text(self):
        return ["".join(line) for line in self.lines]


class Terminal(unittest.TestCase):
    """The console and stderr on one pseudo-terminal, as in a terminal
    window or under tmux."""

    def spawn(self, program, folder):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(folder)
                os.execv(EXE[program], [EXE[program]])
            finally:
                os._exit(127)
        return pid, fd

    def read_until(self, fd, data, pattern, timeout=60.0):
        end = time.monotonic() + timeout
        while pattern not in data:
            left = end - time.monotonic()
            if left <= 0:
                self.fail(f"no {pattern!r} on the terminal: {data[-300:]!r}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    self.fail(f"the terminal closed before {pattern!r}: {data[-300:]!r}")
                data += chunk
        return data

    def read_to_end(self, fd, data):
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        return data

    def test_tilmar_prompt_and_progress(self):
        with tempfile.TemporaryDirectory() as folder:
            tilmar_folder(folder, ndkdd=400000000)
            pid, fd = self.spawn("tilmar", folder)
            try:
                data = self.read_until(fd, b"", b"tilmar: pass 1")
                os.write(fd, b"x")
                # The prompt is on the screen while the program waits for the
                # second key.
                data = self.read_until(fd, data, b"\n wait for sign")
                time.sleep(0.2)
                os.write(fd, b"e")
                data = self.read_until(fd, data, b"I go to end")
                data = self.read_to_end(fd, data)
            finally:
                _, status = os.waitpid(pid, 0)
                os.close(fd)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
            screen = Screen()
            screen.feed(data)
            lines = screen.text()
            self.assertTrue(any("wait for sign" in line for line in lines))
            for line in lines:
                self.assertNotIn("tilmar: pass", line)
                self.assertNotIn("s left", line)

    def test_bexlo_progress_stays_off_the_console(self):
        with tempfile.TemporaryDirectory() as folder:
            bexlo_folder(folder, ndkdd=14000000)
            pid, fd = self.spawn("bexlo", folder)
            try:
                data = self.read_to_end(fd, b"")
            finally:
                _, status = os.waitpid(pid, 0)
                os.close(fd)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
            self.assertIn(b"bexlo: ", data)
            screen = Screen()
            screen.feed(data)
            for line in screen.text():
                self.assertNotIn("bexlo: ", line)
                self.assertNotIn("%", line)


if __name__ == "__main__":
    EXE["tilmar"], EXE["bexlo"] = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
