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


# ---------------------------------------------------------------- results

class _Bad(Exception):
    pass


def _count(res, key, where=None, none_ok=False):
    """RES[KEY], a count: an integer 0 or more (None when NONE_OK)."""
    name = where or key
    if isinstance(res, dict) and key not in res:
        raise _Bad('the field "%s" is missing' % name)
    v = res[key]
    if v is None and none_ok:
        return None
    if not is_int(v):
        raise _Bad('"%s" is %s, not a count' % (name, shown(v, 30)))
    if v < 0:
        raise _Bad('"%s" is %d, below 0' % (name, v))
    return v


def _counts(res, key, where=None, length=None):
    name = where or key
    if key not in res:
        raise _Bad('the field "%s" is missing' % name)
    v = res[key]
    if not isinstance(v, list):
        raise _Bad('"%s" is %s, not a list of counts' % (name, shown(v, 30)))
    if length is not None and len(v) != length:
        raise _Bad('"%s" has %d entries, not %d' % (name, len(v), length))
    for n in range(len(v)):
        _count(v, n, "%s[%d]" % (name, n))
    return v


def _decoded(res, where=""):
    """The per-iteration decided and errors of RES: as long as each other,
    errors at most decided."""
    decided = _counts(res, "decided", where + "decided")
    errors = _counts(res, "errors", where + "errors", len(decided))
    for t, (e, d) in enumerate(zip(errors, decided)):
        if e > d:
            raise _Bad('"%serrors[%d]" is %d, more than the %d decided' % (where, t, e, d))
    info = _count(res, "info", where + "info")
    inferred = res.get("inferred") is True     # no pass at P to count the channel in
    c = _count(res, "channel_errors", where + "channel_errors", none_ok=inferred)
    if c is not None and c > info:
        raise _Bad('"%schannel_errors" is %d, more than the %d information symbols'
                   % (where, c, info))
    if "check_channel_errors" in res:
        _count(res, "check_channel_errors", where + "check_channel_errors", none_ok=inferred)


def _result_fields(res, program):
    if not isinstance(res, dict):
        raise _Bad("not an object")
    if res.get("program") != program:
        raise _Bad('"program" is %s, not "%s"' % (shown(res.get("program"), 30), program))
    for key in ("key", "build"):
        if not isinstance(res.get(key), str) or not res.get(key):
            raise _Bad('"%s" is %s, not a text' % (key, shown(res.get(key), 30)))
    for key in ("point", "run"):
        if key in res:
            _count(res, key)
    if "seconds" in res and (not is_number(res["seconds"]) or res["seconds"] < 0):
        raise _Bad('"seconds" is %s' % shown(res["seconds"], 30))
    if program == "bexlo":
        iterat = _count(res, "iterat")
        if iterat > 19:
            raise _Bad('"iterat" is %d, above 19' % iterat)
        for key in ("nk", "nr"):
            if not 1 <= _count(res, key) <= 4:
                raise _Bad('"%s" is %d, outside 1..4' % (key, res[key]))
        _count(res, "ndkdd")
        if not is_number(res.get("AN")):
            raise _Bad('"AN" is %s, not a number' % shown(res.get("AN"), 30))
        _decoded(res)
        if len(res["errors"]) != iterat:
            raise _Bad('"errors" has %d entries, not iterat=%d' % (len(res["errors"]), iterat))
        if res["info"] > res["ndkdd"] * res["nk"]:
            raise _Bad('"info" is %d, more than ndkdd x nk = %d'
                       % (res["info"], res["ndkdd"] * res["nk"]))
        for t, d in enumerate(res["decided"]):
            if d != res["info"]:
                raise _Bad('"decided[%d]" is %d, not the %d information symbols'
                           % (t, d, res["info"]))
    elif "passes" in res:
        passes = res["passes"]
        if not isinstance(passes, list) or not passes:
            raise _Bad('"passes" is %s, not a list of passes' % shown(passes, 30))
        for n, p in enumerate(passes):
            if not isinstance(p, dict):
                raise _Bad('"passes[%d]" is not an object' % n)
            if not is_int(p.get("nnpp")):
                raise _Bad('"passes[%d].nnpp" is %s, not an integer' % (n, shown(p.get("nnpp"))))
            _decoded(p, "passes[%d]." % n)
    else:
        _decoded(res)
        if not res["errors"]:
            raise _Bad('"errors" is an empty list')
        for key in ("inferred", "redone"):
            if key in res and not isinstance(res[key], bool):
                raise _Bad('"%s" is %s, not true or false' % (key, shown(res[key], 30)))
    if "func" in res:
        _count(res, "func")
        for key in ("err_P", "decided_P"):
            _count(res, key)
        if res["err_P"] > res["decided_P"]:
            raise _Bad('"err_P" is %d, more than the %d decided' % (res["err_P"], res["decided_P"]))


def verify_result(res, program):
    """None when RES (a loaded result.json) is a whole result of a run of
    PROGRAM: the fields a result has, of their types, counts 0 or more,
    errors at most decided, lists of the right lengths; else the reason, one
    line.  A run whose result fails is made again."""
    try:
        _result_fields(res, program)
    except _Bad as e:
        return str(e)
    return None


# ---------------------------------------------------------------- builds

_versions = {}
_versions_lock = threading.Lock()


def program_version(exe):
    """The identity of the build of the program EXE, without starting it:
    its name, the project's version when EXE lies in a CMake build folder
    (CMAKE_PROJECT_VERSION of its CMakeCache.txt), and "sha256:" with the
    first 16 hex digits of the executable's hash, e.g.
    "bexlo 1.0.0 sha256:0123456789abcdef".  Cached per file (path, size,
    time).  InputError when EXE cannot be read."""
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
    parts = [os.path.basename(exe)]
    version = _project_version(os.path.dirname(os.path.abspath(exe)))
    if version:
        parts.append(version)
    ident = "%s sha256:%s" % (" ".join(parts), h.hexdigest()[:16])
    with _versions_lock:
        _versions[key] = ident
    return ident


def _project_version(folder):
    """CMAKE_PROJECT_VERSION of the CMakeCache.txt in FOLDER or the two
    folders above it, or None."""
    for _ in range(3):
        try:
            with open(os.path.join(folder, "CMakeCache.txt"), encoding="utf-8",
                      errors="replace") as f:
                for line in f:
                    if line.startswith("CMAKE_PROJECT_VERSION:"):
                        value = one_line(line.split("=", 1)[1])[:40]
                        return value or None
            return None
        except OSError:
            pass
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    return None
