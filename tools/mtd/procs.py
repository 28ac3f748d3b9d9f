"""The programs a tool starts, and the signals that stop the tool.

Every program runs in a process group (and session) of its own, so that a
Ctrl-C at the terminal reaches the tool alone, and the tool stops exactly
its programs: on SIGINT, SIGTERM or SIGHUP it sends them SIGTERM, waits for
them (SIGKILL after a grace time) and ends with 128 + the signal's number.
No program outlives its tool."""

import contextlib
import os
import signal
import subprocess
import threading
import time

from mtd.errors import Interrupted, RunFailed, one_line, signal_name

TAIL_BYTES = 4096


class Children:
    """The running programs of one tool."""

    def __init__(self, grace=5.0):
        """GRACE: seconds a program has to end after SIGTERM before SIGKILL."""
        self.grace = grace
        self._lock = threading.RLock()   # the signal handler may run while it is held
        self._procs = set()
        self.stopping = None      # the signal (or 0) that stops the tool, once it does
        self._starting = 0        # start() calls in progress in the main thread
        self._pending = None      # a signal that came during one of them

    def start(self, argv, cwd, stdout, stderr):
        """Starts ARGV in CWD with stdin from /dev/null, in a process group of
        its own.  STDOUT: an open file or None.  STDERR: an open file, a path
        or None; a file or path gets the program's stderr through the tool,
        which keeps its last lines (proc.stderr_tail, and failure_text finds
        them by CWD), so that a program's message is known even when the
        disk refused the file.  RunFailed when the program cannot be
        started; Interrupted when the tool is being stopped."""
        if isinstance(stderr, (str, bytes, os.PathLike)):
            tee_path = stderr
        elif stderr is not None and hasattr(stderr, "fileno"):
            tee_path = stderr          # an open file: written through its descriptor
        else:
            tee_path = None
        # A signal handler that comes (in the main thread) between the start
        # and the record of the program leaves it to start() to stop the
        # tool once the program is recorded (see install_signals).
        main = threading.current_thread() is threading.main_thread()
        if main:
            self._starting += 1
        try:
            proc = self._start(argv, cwd, stdout, stderr, tee_path)
        finally:
            if main:
                self._starting -= 1
        if tee_path is not None:
            target = tee_path
            if hasattr(tee_path, "fileno"):
                # a descriptor of our own, taken now: the caller may close its
                # file before the program ends
                try:
                    tee_path.flush()
                    target = os.fdopen(os.dup(tee_path.fileno()), "wb")
                except (OSError, ValueError) as e:
                    proc.stderr_fault = "%s: %s" % (getattr(tee_path, "name", "stderr"),
                                                    getattr(e, "strerror", None) or e)
                    target = None
            name = os.fsdecode(getattr(tee_path, "name", tee_path))
            proc.tee = threading.Thread(target=_tee, args=(proc, target, name), daemon=True)
            proc.tee.start()
        if main and self._pending is not None:
            signum, self._pending = self._pending, None
            self.signal_all(signum)
            raise Interrupted(signum)
        return proc

    def _start(self, argv, cwd, stdout, stderr, tee_path):
        with self._lock:
            if self.stopping is not None:
                raise Interrupted(self.stopping) if self.stopping else RunFailed("stopped")
            try:
                proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                                        stderr=subprocess.PIPE if tee_path else stderr,
                                        start_new_session=True, close_fds=True)
            except OSError as e:
                raise RunFailed("%s: cannot start it: %s" % (argv[0], e.strerror or e)) from None
            proc.stderr_tail = b""
            proc.stderr_fault = None
            proc.tee = None
            self._procs.add(proc)
        proc.tail_key = None
        if tee_path is not None:
            proc.tail_key = _folder_key(cwd)
            with _tails_lock:
                _tails[proc.tail_key] = proc
        return proc

    def wait(self, proc):
        """The exit status of PROC once it has ended (negative: killed by
        that signal)."""
        try:
            status = proc.wait()
        finally:
            if proc.tee is not None:
                proc.tee.join()
            with self._lock:
                self._procs.discard(proc)
        if status == 0 and proc.tail_key is not None:
            with _tails_lock:
                if _tails.get(proc.tail_key) is proc:
                    del _tails[proc.tail_key]
        return status

    def running(self):
        with self._lock:
            return [p for p in self._procs if p.returncode is None]

    def signal_all(self, signum):
        """Marks the tool as stopping (by SIGNUM) and sends SIGTERM to every
        program's group, without waiting: what a signal handler may do."""
        with self._lock:
            if self.stopping is None:
                self.stopping = signum
            procs = list(self._procs)
        for p in procs:
            _signal_group(p, signal.SIGTERM)
        return procs

    def stop_all(self, grace=None, signum=0):
        """Stops every program: SIGTERM to its process group, SIGKILL to those
        still there after GRACE seconds; returns once all have ended.  No
        program can be started after this (start raises Interrupted(SIGNUM),
        or RunFailed when SIGNUM is 0)."""
        procs = self.signal_all(signum)
        deadline = time.monotonic() + (self.grace if grace is None else grace)
        for p in procs:
            try:
                p.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
        for p in procs:
            if p.returncode is None:
                _signal_group(p, signal.SIGKILL)
        for p in procs:
            p.wait()
            if p.tee is not None:
                p.tee.join()


def _signal_group(proc, sig):
    """SIG to the process group of PROC while PROC is not reaped (its group
    id cannot be reused before)."""
    if proc.returncode is not None:
        return
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _tee(proc, target, name):
    """Copies the program's stderr into TARGET (a path, a file of the tool's
    own or None), keeping the last TAIL_BYTES in proc.stderr_tail."""
    f = fd = None
    if hasattr(target, "fileno"):
        f = target
        fd = f.fileno()
    elif target is not None:
        try:
            f = open(target, "wb")
            fd = f.fileno()
        except OSError as e:
            proc.stderr_fault = "%s: %s" % (name, e.strerror or e)
    try:
        while True:
            chunk = os.read(proc.stderr.fileno(), 65536)
            if not chunk:
                break
            proc.stderr_tail = (proc.stderr_tail + chunk)[-TAIL_BYTES:]
            if fd is not None:
                try:
                    view = memoryview(chunk)
                    while view:
                        view = view[os.write(fd, view):]
                except OSError as e:
                    proc.stderr_fault = "%s: %s" % (name, e.strerror or e)
                    fd = None
                    _close(f)
                    f = None
    finally:
        if f is not None:
            _close(f)
        proc.stderr.close()


# The kept stderr of the last program started in each folder, for
# failure_text.
_tails = {}
_tails_lock = threading.Lock()


def _folder_key(folder):
    return os.path.realpath(folder or ".")


def _close(f):
    try:
        f.close()
    except OSError:
        pass


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


@contextlib.contextmanager
def install_signals(children):
    """Within the block, SIGINT, SIGTERM and SIGHUP stop the programs of
    CHILDREN (SIGTERM to each) and raise Interrupted(signum) in the main
    thread: exit status 130, 143, 129.  Leaving the block, by whatever way,
    waits for every program still running (SIGKILL after the grace time).
    Further signals while stopping are ignored."""
    if threading.current_thread() is not threading.main_thread():
        try:
            yield
        except BaseException:
            children.stop_all()
            raise
        finally:
            if children.running():
                children.stop_all()
        return
    old = {}

    def handler(signum, frame):
        for s in STOP_SIGNALS:
            signal.signal(s, signal.SIG_IGN)
        if children._starting:
            children._pending = signum     # raised by start() once the program is recorded
            return
        children.signal_all(signum)
        raise Interrupted(signum)

    try:
        for s in STOP_SIGNALS:
            old[s] = signal.signal(s, handler)
        yield
    except BaseException:
        children.stop_all()
        raise
    finally:
        try:
            if children.running():
                children.stop_all()
        finally:
            for s, h in old.items():
                signal.signal(s, h)


def _tail_lines(data, n=3):
    text = data.decode("utf-8", "replace").replace("\x00", "")
    lines = [one_line(l) for l in text.splitlines() if l.strip()]
    return [l[:300] for l in lines[-n:]]


def _file_tail(path, n=3):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - TAIL_BYTES))
            return _tail_lines(f.read(), n)
    except OSError:
        return []


def failure_text(folder, program, status, proc=None):
    """One line on a program that failed: "PROGRAM exited with status N: its
    message" (or "was killed by SIGxxx"), the message being the last lines
    of its stderr (kept by the tool when PROC is given, else stderr.txt in
    FOLDER), or of console.txt when stderr said nothing.  Without PROC, the
    last program that Children.start started in FOLDER with a kept stderr
    is taken when it has ended."""
    if status is not None and status < 0:
        head = "%s was killed by %s" % (program, signal_name(-status))
    else:
        head = "%s exited with status %s" % (program, status)
    lines = []
    fault = None
    if proc is None:
        with _tails_lock:
            proc = _tails.get(_folder_key(folder))
        if proc is not None and proc.returncode is None:
            proc = None
    if proc is not None:
        lines = _tail_lines(getattr(proc, "stderr_tail", b""))
        fault = getattr(proc, "stderr_fault", None)
    if not lines:
        lines = _file_tail(os.path.join(folder, "stderr.txt"))
    if not lines:
        lines = _file_tail(os.path.join(folder, "console.txt"))
    text = head
    if lines:
        text += ": " + " / ".join(lines)
    if fault:
        text += " (its stderr could not be kept: %s)" % fault
    return one_line(text)
