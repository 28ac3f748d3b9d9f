"""Files the tools read and write: strict JSON, atomic writes, the OUTDIR
lock and folders made safely."""

import errno
import fcntl
import json
import math
import os
import tempfile

from mtd.errors import InputError, ToolError, one_line, os_error_text

# Integers beyond this magnitude are refused in JSON input: no count, seed or
# parameter of the programs comes near it, and a longer number is a typo.
MAX_JSON_INT = 10 ** 18
LOCK_NAME = ".mtd.lock"


class _Fault:
    """A value the strict reading refuses, kept in place so that the message
    can name the key it stands under."""

    def __init__(self, text):
        self.text = text


class _Duplicate(dict):
    """An object with a key given twice."""
    key = None


def _pairs(pairs):
    obj = {}
    for key, value in pairs:
        if key in obj:
            dup = _Duplicate(obj)
            dup.key = key
            return dup
        obj[key] = value
    return obj


def _constant(name):
    return _Fault("must be a number, not %s (JSON has no %s)" % (name, name.lstrip("-")))


def _int(text):
    digits = text.lstrip("-")
    if len(digits) > 19 or abs(int(text)) > MAX_JSON_INT:
        shown = text if len(text) <= 24 else text[:12] + "...(%d digits)" % len(digits)
        return _Fault("must be an integer of at most 10^18 in magnitude, not %s" % shown)
    return int(text)


def _float(text):
    value = float(text)
    if not math.isfinite(value):
        shown = text if len(text) <= 24 else text[:12] + "..."
        return _Fault("must be a finite number, not %s" % shown)
    return value


def _key_path(path):
    out = ""
    for p in path:
        out += "[%d]" % p if isinstance(p, int) else ("." if out else "") + one_line(p)[:60]
    return out


def _first_fault(value, path=()):
    """(path, message) of the first refused value in VALUE, or None."""
    if isinstance(value, _Fault):
        return path, value.text
    if isinstance(value, _Duplicate):
        return path, 'the key "%s" is given twice' % one_line(value.key)[:60]
    if isinstance(value, dict):
        items = value.items()
    elif isinstance(value, list):
        items = enumerate(value)
    else:
        return None
    for k, v in items:
        found = _first_fault(v, path + (k,))
        if found:
            return found
    return None


def parse_json_strict(text, where):
    """The value of the JSON TEXT; InputError "WHERE: ..." naming the key
    for a key given twice in an object, NaN/Infinity, an integer beyond
    10^18 or a number beyond a float's range, and for text that is not
    JSON."""
    if text.startswith("\ufeff"):
        text = text[1:]
    try:
        value = json.loads(text, object_pairs_hook=_pairs, parse_constant=_constant,
                           parse_int=_int, parse_float=_float)
    except json.JSONDecodeError as e:
        raise InputError("%s: not JSON: %s at line %d column %d"
                         % (where, e.msg, e.lineno, e.colno)) from None
    except RecursionError:
        raise InputError("%s: nested too deeply" % where) from None
    except ValueError as e:   # a number the interpreter refuses to convert
        raise InputError("%s: %s" % (where, one_line(e)[:200])) from None
    try:
        found = _first_fault(value)
    except RecursionError:
        raise InputError("%s: nested too deeply" % where) from None
    if found:
        path, message = found
        if not path:
            raise InputError("%s: %s%s" % (where, "the value " if message.startswith("must")
                                           else "", message))
        if message.startswith("the key"):
            raise InputError('%s: "%s": %s' % (where, _key_path(path), message))
        raise InputError('%s: "%s" %s' % (where, _key_path(path), message))
    return value


def load_json_strict(path, what="file"):
    """The value of the JSON file PATH (WHAT names it: "plan",
    "description"); InputError "PATH: ..." for a file that cannot be read, is
    not UTF-8 or not strict JSON (see parse_json_strict)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        if e.errno == errno.EISDIR:
            raise InputError("%s: the %s is a folder, not a file" % (path, what)) from None
        raise InputError("%s: cannot read the %s: %s" % (path, what, e.strerror or e)) from None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise InputError("%s: the %s is not UTF-8 text (byte 0x%02x at offset %d)"
                         % (path, what, data[e.start], e.start)) from None
    return parse_json_strict(text, path)


_UMASK = os.umask(0)
os.umask(_UMASK)


def write_atomic(path, data):
    """Writes DATA (str: UTF-8, or bytes) to PATH whole or not at all: a
    temporary file in the same folder, written, flushed and synced, then
    renamed over PATH.  On failure the temporary file is removed, the old
    PATH is left as it was, and ToolError names PATH and the fault."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = os.path.dirname(path) or "."
    if os.path.isdir(path):
        raise ToolError("%s: is a folder; the file cannot be written there" % path)
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp",
                                   dir=folder)
    except OSError as e:
        raise ToolError("%s: cannot write it: %s" % (path, os_error_text(e))) from None
    try:
        try:
            os.fchmod(fd, 0o666 & ~_UMASK)
            view = memoryview(data)
            while view:
                n = os.write(fd, view)
                view = view[n:]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(tmp, path)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        what = e.strerror or str(e)
        if e.errno == errno.EISDIR:
            what = "is a folder; the file cannot be written there"
        raise ToolError("%s: cannot write it: %s (the earlier file, if any, is unchanged)"
                        % (path, what)) from None
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    try:
        dfd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(dfd)
        finally:
            os.close(dfd)
    except OSError:
        pass


def append_text(path, text):
    """Appends TEXT (a log line) to PATH; ToolError naming PATH when the
    file cannot be written (a full disk, a folder in its place)."""
    try:
        with open(path, "a", encoding="utf-8") as f:
            f.write(text)
    except OSError as e:
        what = "is a folder, not a file" if e.errno == errno.EISDIR else (e.strerror or str(e))
        raise ToolError("%s: cannot write it: %s" % (path, what)) from None


def _in_the_way(path):
    """The first component of PATH that exists and is not a folder, or
    None."""
    path = os.path.abspath(path)
    parts = []
    while True:
        parts.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    for p in reversed(parts):
        if os.path.lexists(p) and not os.path.isdir(p):
            return p
    return None


def ensure_folder(path, error=ToolError):
    """Makes the folder PATH (and its parents) when missing.  A file in the
    way: ERROR naming it."""
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        blocker = _in_the_way(path)
        if blocker is not None:
            raise error("%s: a file is in the way of the folder %s" % (blocker, path)) from None
        raise error("%s: cannot make the folder: %s" % (path, e.strerror or e)) from None
    if not os.path.isdir(path):
        raise error("%s: is not a folder" % path)


def folder_in_use(folder):
    """Who runs a program in FOLDER now: "bexlo (pid 1234)" (or "another
    process") when a process holds the programs' lock on the folder (both
    programs hold a flock on their working folder for their whole run),
    None when no one does or the folder cannot be locked.  A run folder in
    use must not be written: its program is still at work there (e.g. an
    orphan of a tool that was killed)."""
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                return None
            st = os.fstat(fd)
            pid = _flock_holder(st.st_dev, st.st_ino)
            if not pid:
                return "another process"
            try:
                with open("/proc/%d/comm" % pid) as f:
                    name = one_line(f.read())[:40]
            except OSError:
                name = "a process"
            return "%s (pid %d)" % (name, pid)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return None
    finally:
        os.close(fd)


def _flock_holder(dev, ino):
    """The process holding a flock on the file (DEV, INO), from /proc/locks
    ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"), or 0."""
    try:
        with open("/proc/locks") as f:
            lines = f.read().splitlines()
    except OSError:
        return 0
    for line in lines:
        fields = line.split()
        if len(fields) < 6 or fields[1] != "FLOCK" or fields[4] == "->":
            continue
        try:
            pid = int(fields[4])
            maj, mnr, inode = fields[5].split(":")
            if int(inode) == ino and int(maj, 16) == os.major(dev) and \
                    int(mnr, 16) == os.minor(dev) and pid != os.getpid():
                return pid
        except ValueError:
            continue
    return 0


class OutdirLock:
    """One tool per OUTDIR.  Makes OUTDIR when missing (a file there:
    InputError) and holds an exclusive lock on OUTDIR/.mtd.lock, a file that
    is never replaced or removed, for the life of the tool (or until
    release()); the file says "PID TOOL" of the holder.  A second tool on the
    same OUTDIR: InputError (status 2) naming the folder and the holder.
    Where the file system has no locks, a warning and no lock."""

    def __init__(self, outdir, tool_name, warn=None):
        self.outdir = outdir
        self.path = os.path.join(outdir, LOCK_NAME)
        self.fd = None
        if os.path.lexists(outdir) and not os.path.isdir(outdir):
            raise InputError("%s: OUTDIR is a file, not a folder" % outdir)
        ensure_folder(outdir, InputError)
        try:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        except OSError as e:
            if e.errno == errno.EISDIR:
                raise InputError("%s: is a folder; it must be the lock file of the tools "
                                 "(remove it)" % self.path) from None
            raise InputError("%s: cannot open the folder's lock file: %s"
                             % (self.path, e.strerror or e)) from None
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
                holder = self._holder(fd)
                os.close(fd)
                raise InputError("%s: in use by %s; one tool at a time per folder (wait for it "
                                 "to end or choose another folder)" % (outdir, holder)) from None
            os.close(fd)
            message = ("%s: warning: the folder cannot be locked (%s); make sure no other "
                       "tool works in it" % (outdir, e.strerror or e))
            (warn or _stderr_line)(message)
            return
        self.fd = fd
        try:
            os.ftruncate(fd, 0)
            os.pwrite(fd, ("%d %s\n" % (os.getpid(), tool_name)).encode(), 0)
        except OSError:
            pass   # the lock holds without the note

    @staticmethod
    def _holder(fd):
        try:
            text = os.pread(fd, 200, 0).decode("utf-8", "replace").split()
        except OSError:
            text = []
        if len(text) >= 2 and text[0].isdigit():
            return "%s (pid %s)" % (one_line(" ".join(text[1:]))[:60], text[0])
        return "another tool"

    def release(self):
        if self.fd is not None:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_UN)
            finally:
                os.close(self.fd)
                self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
        return False


def _stderr_line(text):
    import sys
    sys.stderr.write(text + "\n")
