"""Strict checks of the values in plans and descriptions, of the results a
run left behind, and the identity of a build.

The value checks take exact JSON types: true is not an integer, "100" is not
a number, 2.5 is not an integer; every refusal is an InputError naming the
key and what it must be."""

import difflib
import hashlib
import json
import math
import os
import subprocess
import threading

from mtd.errors import InputError, one_line


def shown(value, limit=60):
    """VALUE as JSON, cut to LIMIT characters."""
    try:
        text = json.dumps(value, ensure_ascii=False)
    except (TypeError, ValueError):
        text = repr(value)
    text = one_line(text)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    return (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value))


def range_text(lo, hi):
    if lo is not None and hi is not None:
        return "in %s..%s" % (lo, hi)
    if lo is not None:
        return "of %s or more" % lo
    if hi is not None:
        return "of at most %s" % hi
    return ""


def _refuse(key, what, value):
    raise InputError('"%s" must be %s, not %s' % (key, what, shown(value)))


def check_int(key, value, lo=None, hi=None):
    """VALUE when it is an integer within LO..HI (None: no bound)."""
    what = ("an integer " + range_text(lo, hi)).strip()
    if not is_int(value):
        _refuse(key, what, value)
    if (lo is not None and value < lo) or (hi is not None and value > hi):
        _refuse(key, what, value)
    return value


def check_number(key, value, lo=None, hi=None):
    """VALUE when it is a finite number (integer or not) within LO..HI."""
    what = ("a number " + range_text(lo, hi)).strip()
    if not is_number(value):
        _refuse(key, what, value)
    if (lo is not None and value < lo) or (hi is not None and value > hi):
        _refuse(key, what, value)
    return value


def check_bool(key, value):
    if not isinstance(value, bool):
        _refuse(key, "true or false", value)
    return value


def check_str(key, value, choices=None, max_len=None, one_line_only=True):
    """VALUE when it is a string (one of CHOICES when given; at most MAX_LEN
    characters; without line ends unless ONE_LINE_ONLY is false)."""
    if choices is not None:
        if not isinstance(value, str) or value not in choices:
            _refuse(key, " or ".join(json.dumps(c) for c in choices), value)
        return value
    if not isinstance(value, str):
        _refuse(key, "a string", value)
    if max_len is not None and len(value) > max_len:
        raise InputError('"%s" must be a string of at most %d characters, not %d'
                         % (key, max_len, len(value)))
    if one_line_only and ("\n" in value or "\r" in value):
        raise InputError('"%s" must be one line (no line end)' % key)
    return value


def check_list(key, value, nonempty=True, max_len=None, item=None):
    """VALUE when it is a list (not empty when NONEMPTY; at most MAX_LEN
    entries); ITEM(key_of_entry, entry) checks every entry, e.g.
    lambda k, v: check_int(k, v, 0, 9)."""
    if not isinstance(value, list):
        _refuse(key, "a list", value)
    if nonempty and not value:
        raise InputError('"%s" must not be an empty list' % key)
    if max_len is not None and len(value) > max_len:
        raise InputError('"%s" must have at most %d entries, not %d' % (key, max_len, len(value)))
    if item is not None:
        for n, v in enumerate(value):
            item("%s[%d]" % (key, n), v)
    return value


def check_object(key, value, valid=None, required=()):
    """VALUE when it is an object whose keys are all in VALID (when given)
    and hold every key of REQUIRED.  An unknown key is refused with the
    closest valid one named."""
    if not isinstance(value, dict):
        _refuse(key, "an object", value)
    if valid is not None:
        for k in value:
            if k not in valid:
                raise InputError("%sunknown key \"%s\" (%s)"
                                 % ('"%s": ' % key if key else "", one_line(k)[:60],
                                    suggestion(k, list(valid))))
    for k in required:
        if k not in value:
            raise InputError('%sthe key "%s" is missing' % ('"%s": ' % key if key else "", k))
    return value


def suggestion(key, valid):
    """"did you mean "x"?" for the closest of VALID, or the list of them."""
    lowered = {str(v).lower(): v for v in valid}
    close = difflib.get_close_matches(str(key).lower(), list(lowered), n=1)
    if close:
        return 'did you mean "%s"?' % lowered[close[0]]
    return "valid keys: " + ", ".join(sorted(str(v) for v in valid))


# ---------------------------------------------------------------- builds

_versions = {}
_versions_lock = threading.Lock()


def program_version(exe):
    """The identity of the build of the program EXE: the first line that
    "EXE --version" prints (program and version) and "sha256:" with the
    first 16 hex digits of the executable's hash, e.g.
    "bexlo 1.0.0 sha256:0123456789abcdef".  Cached per file (path, size,
    time).  InputError when EXE cannot be read or does not run."""
    path = os.path.realpath(exe)
    try:
        st = os.stat(path)
        key = (path, st.st_size, st.st_mtime_ns, st.st_ino)
        with _versions_lock:
            if key in _versions:
                return _versions[key]
        h = hashlib.sha256()
        with open(path, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                h.update(chunk)
    except OSError as e:
        raise InputError("%s: cannot read the program: %s" % (exe, e.strerror or e)) from None
    try:
        r = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60, start_new_session=True)
    except OSError as e:
        raise InputError("%s: the program does not run: %s" % (exe, e.strerror or e)) from None
    except subprocess.TimeoutExpired:
        raise InputError("%s: the program does not answer --version" % exe) from None
    lines = r.stdout.decode("utf-8", "replace").splitlines()
    if r.returncode != 0 or not lines or not lines[0].strip():
        why = one_line(r.stderr.decode("utf-8", "replace"))[:200] or \
            "status %d" % r.returncode
        raise InputError("%s: the program fails on --version: %s" % (exe, why))
    ident = "%s sha256:%s" % (one_line(lines[0])[:100], h.hexdigest()[:16])
    with _versions_lock:
        _versions[key] = ident
    return ident
