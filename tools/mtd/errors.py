"""The tools' faults and how an entry point ends on them.

Every fault a user can cause or meet ends a tool with one line on stderr,
"PROG: message", and an exit status: 2 for a refused input (plan, command
line, OUTDIR), 1 for a run or a file that failed, 128 + N for signal N
(130 SIGINT, 143 SIGTERM, 129 SIGHUP).  Never a traceback.
"""

import errno
import os
import re
import signal
import sys
import traceback


def one_line(text):
    """TEXT as one line: line ends (and the blanks around them) become one
    blank, other control characters are shown as \\xNN."""
    text = re.sub(r"\s*[\r\n\v\f]+\s*", " ", str(text)).replace("\t", " ")
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()), text).strip()


class ToolError(Exception):
    """A fault that ends the tool: its message is one line."""
    status = 1

    def __init__(self, message, status=None):
        super().__init__(one_line(message))
        if status is not None:
            self.status = status

    @property
    def message(self):
        return self.args[0] if self.args else ""


class InputError(ToolError):
    """A refused plan, description, command line or OUTDIR."""
    status = 2


class RunFailed(ToolError):
    """A program or a run failed."""
    status = 1


def signal_name(signum):
    try:
        return signal.Signals(signum).name
    except ValueError:
        return "signal %d" % signum


class Interrupted(ToolError):
    """The tool was stopped by a signal; exits with 128 + its number."""

    def __init__(self, signum, message=None):
        self.signum = signum
        self.status = 128 + signum
        super().__init__(message or "interrupted by %s" % signal_name(signum))


def os_error_text(e):
    """One line for an OSError: "FILE: what went wrong" (both files of a
    rename)."""
    what = e.strerror or str(e)
    if e.errno == errno.EISDIR:
        what = "is a folder, not a file"
    elif e.errno == errno.ENOTDIR:
        what = "a file is in the way of a folder on this path"
    parts = [p for p in (e.filename, e.filename2) if p is not None]
    if parts:
        return one_line("%s: %s" % (" -> ".join(os.fsdecode(p) for p in parts), what))
    return one_line(what)


# OSErrors that concern what the user gave (a missing or unreadable input,
# a file where a folder belongs) rather than a failing disk or program.
INPUT_ERRNOS = {errno.ENOENT, errno.EACCES, errno.EPERM, errno.EISDIR, errno.ENOTDIR,
                errno.EEXIST, errno.ENAMETOOLONG, errno.ELOOP}


def main_guard(prog, fn, argv):
    """Runs fn(argv) and returns the exit status: its own (None is 0), or
    that of the fault it ends on, after one line "PROG: message" on stderr.
    An OSError that reaches here is named by its file (status 2 when it
    concerns a given path, e.g. a missing file or a file in the way, else 1);
    KeyboardInterrupt is status 130; anything unforeseen is one line too."""
    def say(text):
        try:
            sys.stdout.flush()
        except (OSError, ValueError):
            pass
        try:
            sys.stderr.write("%s: %s\n" % (prog, one_line(text)))
            sys.stderr.flush()
        except (OSError, ValueError):
            pass

    try:
        status = fn(argv)
        try:
            sys.stdout.flush()
        except BrokenPipeError:
            # The reader of our output has gone: nothing more to tell it.
            _quiet_stdout()
            return 1
        return 0 if status is None else status
    except ToolError as e:
        say(e.message)
        return e.status
    except KeyboardInterrupt:
        say("interrupted by SIGINT")
        return 130
    except BrokenPipeError:
        _quiet_stdout()
        return 1
    except OSError as e:
        say(os_error_text(e))
        return 2 if e.errno in INPUT_ERRNOS else 1
    except MemoryError:
        say("out of memory")
        return 1
    except RecursionError:
        say("input nested too deeply")
        return 2
    except SystemExit:
        raise
    except Exception as e:   # a fault of the tool itself: still one line
        tb = traceback.extract_tb(e.__traceback__)
        where = ""
        if tb:
            last = tb[-1]
            where = " (at %s:%d)" % (os.path.basename(last.filename), last.lineno)
        say("internal error: %s: %s%s" % (type(e).__name__, e, where))
        return 1


def _quiet_stdout():
    """Points stdout at /dev/null so that the interpreter's final flush
    does not complain about a closed pipe."""
    try:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, sys.stdout.fileno())
        os.close(fd)
    except (OSError, ValueError):
        pass
