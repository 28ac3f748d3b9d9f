#!/usr/bin/env python3
"""Writes complete tilmar parameter files ("tilmard.c" and "tilmarpd.c")
from a short JSON description, so that nobody types the 27,200 numbers of
the tap table or the 16,002 numbers of the parameter vector by hand.

The description is a JSON object; a key not listed here is refused, with the
closest valid key named.  Its keys (every one optional unless said):
  "title"      run title line (at most 79 characters)
  "nk", "nr"   numbers of information and check branches (required)
  "taps"       [[i, j, [d1, d2, ...]], ...]: the tap delays of pair (i, j),
               increasing; pairs not listed have no taps
  "massJw"     [[i, j, count], ...]: start tap counts that differ from the
               number of delays given in "taps"
  "jarr"       [[i, j, count], ...]: variation bounds that differ from the
               number of delays given in "taps"
  "decp"       decision delays of iterations 1, 2, ...; the rest of the 100
               values repeat the last one
  "weights"    register vote weight w of iterations 1, 2, ... (kdp[k] = w - 1)
  "margins"    inversion margin of iterations 1, 2, ... (kdp[200 + k])
  "excluded"   {"0": [...], "1": [...]}: excluded check branches of each
               iteration for branch class 0 and 1 (kdp[100 b + 5 ndlt + k])
  "kdp", "nzp" {"index": value, ...}: further entries of the two vectors
  "nstep", "inmst", "controln"   the scalars of the optimiser file
  "params"     {"key": value, ...}: any scalar of the main file (ndkdd,
               errlim, nnppmin, nnppend, NQ, itert, md2l, ...); the others
               take the defaults listed at the end

The taps must form a self-orthogonal code.  The symbol of information branch
i at step s is checked by the check of branch j at step s + d for every tap
delay d of pair (i, j); that check also covers the symbol of every
information branch k at step s + d - e for every tap delay e of pair (k, j).
The code is self-orthogonal when no two checks on a symbol cover any other
symbol in common, that is when there are no two different taps d1 of
(i, j1) and d2 of (i, j2) (j1 = j2 allowed) and taps e1 of (k, j1) and e2 of
(k, j2) with d1 - d2 = e1 - e2, other than e1 = d1 and e2 = d2 when k = i.
With one information branch and one check branch: all the differences of two
tap delays are distinct.  Only pairs with i < nk and j < nr count, with all
the delays given in "taps".  The tool refuses other taps;
--allow-non-orthogonal writes them anyway, with a warning.

Every value is checked before anything is written, against what tilmar
accepts and with exact JSON types ("100", true and 2.5 are not integers);
a value outside its range is refused with the key and the range.

Prints "wrote FILE" on standard output for each file written.
"""

import argparse
import difflib
import json
import os
import sys
import textwrap

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mtd.errors import InputError  # noqa: E402
from mtd.files import load_json_strict  # noqa: E402

# Scalars of the main file in reading order (nk/nr, the lists and the title
# are placed by write_main).  Values are the defaults.
MAIN_SCALARS = [
    ("code", 1), ("kst", 7), ("kst1", 11), ("arate", 1.0), ("erts", 0),
    ("nporpls", 0), ("n2winf", 0), ("kwmay", 0), ("nwvalue", 0), ("fprk", 0),
    ("nmccd", 0), ("wvar2", 1), ("infind", 3), ("nabc", 1), ("nopt", 1),
    ("vardist", 1), ("nprqq", 0), ("ndkdd", 300000), ("errlim", 100000),
    ("ndlt", 60), ("sprt", 0), ("dindp", 0), ("rcminuse", 0), ("nvshir", 0),
    ("nvdlta", 0), ("totsee", 0), ("vbdp", 0), ("minmpd", 0), ("shirdiap", 2),
    ("vartotssc", 1), ("longv", 1), ("amplch", 0), ("jcheck", 0),
    ("mincheck", 0), ("NQ", 2), ("addJw", 0), ("itert", 1), ("strp", 0),
    ("bnd1", 100), ("wcp", 1), ("rkk", 0), ("nptc", 0), ("limw", 0),
    ("nnpp", 260), ("nnppmin", 40), ("nnppend", 20), ("dindc", 0),
    ("mbmod", 0), ("md2l", 50), ("kpr40", 0), ("nmk82", 0), ("lim88", 0),
    ("nmk9", 0), ("limmart", 0),
]

# How an entry appears in the file where it is not simply "key=value".
SPECIAL_KEYS = {
    "wcp": "wcp(if=0-curprint)={}",
    "nptc": "nptc(if=1 - form tests)={}",
    "nmk82": "{}",
    "nmk9": "{}",
}

DP_SIZE = 8001

# The keys of the description.
DESCRIPTION_KEYS = [
    "title", "nk", "nr", "taps", "massJw", "jarr", "decp", "weights", "margins",
    "excluded", "kdp", "nzp", "nstep", "inmst", "controln", "params",
]


class DescriptionError(ValueError):
    pass


# ---------------------------------------------------------------- limits
#
# The values tilmar accepts in its files (it refuses the others with exit
# status 2 before it writes anything), with the bounds that make a run mean
# something where the program would accept a useless value (ndkdd, errlim).
# Every number of the files is a 32-bit integer; arate a float.

I32 = (-2 ** 31, 2 ** 31 - 1)
WINDOW_ROWS = 238102          # rows of the symbol window
MAX_ITERT = 97
MAX_NQ = 65536

LIMITS = {key: I32 for key, _ in MAIN_SCALARS}
LIMITS.update({
    "nk": (1, 40), "nr": (1, 40),
    "ndkdd": (1, 2 ** 31 - 1),            # and at most 2147483647 // (nk + nr)
    "errlim": (0, 2 ** 31 - 1),
    "ndlt": (0, (7901 - 1) // 5),         # and at most (7901 - itert) // 5
    "NQ": (2, MAX_NQ),                    # a power of two
    "itert": (1, MAX_ITERT),
    "bnd1": (0, 2 ** 31 - 1),
    "nnppmin": (1, 2 ** 31 - 1),
    "md2l": (0, WINDOW_ROWS - 1),
    "arate": (-3.4e38, 3.4e38),
    "taps.delay": (0, WINDOW_ROWS - 1),   # increasing within a pair
    "taps.count": (0, 16),
    "massJw": (0, 16),
    "jarr": (0, 16),
    "decp": (0, 2 ** 31 - 1),             # 1 to 100 values
    "weights": (-2 ** 31 + 1, 2 ** 31),   # kdp[k] = w - 1
    "margins": I32,
    "excluded": I32,
    "kdp": I32, "nzp": I32,
    "nstep": I32, "inmst": (0, DP_SIZE - 1), "controln": I32,
})


def _refuse(key, what, value):
    text = json.dumps(value) if not isinstance(value, str) or len(value) < 40 else \
        json.dumps(value[:37] + "...")
    if len(text) > 60:
        text = text[:57] + "..."
    raise DescriptionError('"%s" must be %s, not %s' % (key, what, text))


def _int(key, value, lo, hi, extra=""):
    """VALUE when an integer in LO..HI (exact type: not true, 2.5, "2")."""
    if not isinstance(value, int) or isinstance(value, bool) or not lo <= value <= hi:
        _refuse(key, "an integer in %d..%d%s" % (lo, hi, extra), value)
    return value


def _limit(key, value, name=None):
    lo, hi = LIMITS[name or key]
    return _int(key, value, lo, hi)


def _list(key, value, max_len=None):
    if not isinstance(value, list):
        _refuse(key, "a list", value)
    if not value:
        raise DescriptionError('"%s" must not be an empty list' % key)
    if max_len is not None and len(value) > max_len:
        raise DescriptionError('"%s" must have at most %d entries, not %d'
                               % (key, max_len, len(value)))
    return value


def _object(key, value):
    if not isinstance(value, dict):
        _refuse(key, "an object", value)
    return value


def _pairs_of(key, entries, value_check):
    """{(i, j): value} of the list ENTRIES of [i, j, value], each value
    checked by VALUE_CHECK(key, value, (i, j)); a pair given twice is
    refused."""
    table = {}
    for n, e in enumerate(_list(key, entries)):
        where = "%s[%d]" % (key, n)
        if not isinstance(e, list) or len(e) != 3:
            _refuse(where, "[i, j, value]", e)
        i = _int(where + "[0]", e[0], 0, 39)
        j = _int(where + "[1]", e[1], 0, 39)
        if (i, j) in table:
            raise DescriptionError('"%s": the pair (%d, %d) is given twice' % (where, i, j))
        table[(i, j)] = value_check(where + "[2]", e[2], (i, j))
    return table


def _title_ok(key, value):
    if not isinstance(value, str):
        _refuse(key, "a string", value)
    if len(value) > 79:
        raise DescriptionError('"%s" must be at most 79 characters, not %d' % (key, len(value)))
    if not value.strip():
        raise DescriptionError('"%s" must hold a character other than blanks' % key)
    if any(not 32 <= ord(c) < 127 for c in value):
        raise DescriptionError('"%s" must be one line of printable ASCII characters' % key)


def check_description(desc):
    """Refuses (DescriptionError, a ValueError) a description that tilmar
    would refuse or that would not be what it says: unknown keys, values of
    the wrong type (true, "100", 2.5 for an integer), values outside the
    ranges of LIMITS and of the code's window, empty lists, pairs given
    twice.  The message names the key and the allowed range."""
    if not isinstance(desc, dict):
        raise DescriptionError("the description is not a JSON object")
    unknown = ['unknown key "%s" (%s)' % (k, suggestion(k, DESCRIPTION_KEYS))
               for k in desc if k not in DESCRIPTION_KEYS]
    if unknown:
        raise DescriptionError("; ".join(unknown))
    if "nk" not in desc or "nr" not in desc:
        raise DescriptionError("the description needs nk and nr")
    params = dict(MAIN_SCALARS)
    for k, v in _object("params", desc.get("params", {})).items():
        if k not in params:
            raise DescriptionError("unknown main parameter %s (%s)" % (k, suggestion(k, list(params))))
        params[k] = v
    nk = _limit("nk", desc["nk"])
    nr = _limit("nr", desc["nr"])
    for k, v in params.items():
        key = "params." + k
        if k == "arate":
            if not isinstance(v, (int, float)) or isinstance(v, bool) or \
                    not -3.4e38 <= v <= 3.4e38:
                _refuse(key, "a number (a float of 32 bits)", v)
        else:
            _limit(key, v, k)
    if params["NQ"] & (params["NQ"] - 1):
        _refuse("params.NQ", "a power of two in 2..%d" % MAX_NQ, params["NQ"])
    itert = params["itert"]
    _int("params.ndkdd", params["ndkdd"], 1, (2 ** 31 - 1) // (nk + nr),
         " (the run's counters grow by nk + nr = %d a step)" % (nk + nr))
    _int("params.ndlt", params["ndlt"], 0, (7901 - itert) // 5,
         " (with itert=%d kdp[100 + 5 ndlt + itert - 1] must exist)" % itert)

    if "title" in desc:
        _title_ok("title", desc["title"])
    taps = {}
    if "taps" in desc:
        def delays_ok(key, v, pair):
            if not isinstance(v, list):
                _refuse(key, "a list of tap delays", v)
            if len(v) > 16:
                raise DescriptionError('"%s" must have at most 16 delays, not %d' % (key, len(v)))
            for n, d in enumerate(v):
                _limit("%s[%d]" % (key, n), d, "taps.delay")
                if n and d <= v[n - 1]:
                    raise DescriptionError('"%s": taps (%s): delays must be increasing (%d then %d)'
                                           % (key, ", ".join(str(x) for x in pair), v[n - 1], d))
            return v
        taps = _pairs_of("taps", desc["taps"], delays_ok)
    massjw = {p: len(d) for p, d in taps.items()}
    jarr = dict(massjw)
    for name, table in (("massJw", massjw), ("jarr", jarr)):
        if name in desc:
            table.update(_pairs_of(name, desc[name], lambda k, v, pair, n=name: _limit(k, v, n)))
    if "decp" in desc:
        decp = _list("decp", desc["decp"], 100)
        for n, v in enumerate(decp):
            _limit("decp[%d]" % n, v, "decp")
    else:
        decp = [1]
    for name in ("weights", "margins"):
        if name in desc:
            for n, v in enumerate(_list(name, desc[name], MAX_ITERT)):
                _limit("%s[%d]" % (name, n), v, name)
    if "excluded" in desc:
        for b, xs in _object("excluded", desc["excluded"]).items():
            if b not in ("0", "1"):
                raise DescriptionError('"excluded": the classes are "0" and "1", not %s'
                                       % json.dumps(b))
            for n, v in enumerate(_list("excluded." + b, xs, MAX_ITERT)):
                _limit("excluded.%s[%d]" % (b, n), v, "excluded")
                at = 100 * int(b) + 5 * params["ndlt"] + n
                if at >= DP_SIZE:
                    raise DescriptionError('"excluded.%s[%d]" would be kdp[%d], beyond kdp[%d] '
                                           '(with ndlt=%d)' % (b, n, at, DP_SIZE - 1,
                                                               params["ndlt"]))
    vectors = {}
    for name in ("kdp", "nzp"):
        vectors[name] = {}
        for idx, v in _object(name, desc.get(name, {})).items():
            if not (idx.isdigit() and idx.isascii()) or (len(idx) > 1 and idx[0] == "0") or \
                    int(idx) >= DP_SIZE:
                raise DescriptionError('"%s": the index %s must be a number 0..%d written plainly'
                                       % (name, json.dumps(idx), DP_SIZE - 1))
            vectors[name][int(idx)] = _limit("%s.%s" % (name, idx), v, name)
    for name in ("nstep", "inmst", "controln"):
        if name in desc:
            _limit(name, desc[name])
    _check_window(params, nk, nr, taps, massjw, jarr, decp, vectors["kdp"])


def _check_window(p, nk, nr, taps, massjw, jarr, decp, kdp):
    """The code's reach inside the symbol window, as tilmar checks it."""
    def delays(i, j):
        d = list(taps.get((i, j), []))
        return d + [0] * (16 - len(d))

    def first_ok(who, i, j, n):
        d = delays(i, j)
        for e in range(n):
            if e and d[e] <= d[e - 1]:
                raise DescriptionError(
                    '"%s": the tap count %d of the pair (%d, %d) takes in %d delays, but "taps" '
                    'gives %d' % (who, n, i, j, n, len(taps.get((i, j), []))))

    if p["jcheck"] > 0:
        for i in range(nk):
            for j in range(nr):
                first_ok("jarr", i, j, jarr.get((i, j), 0))
    length = 0
    for i in range(nk):
        for j in range(nr):
            first_ok("massJw", i, j, massjw.get((i, j), 0))
            n = len(taps.get((i, j), []))
            if n:
                length = max(length, 1 + taps[(i, j)][-1])
    npdcr = [1] + list(decp) + [decp[-1]] * (100 - len(decp))
    bound = p["md2l"] + length + 2
    for k in range(98):
        if npdcr[k + 2] - npdcr[k + 1] >= bound:
            npdcr[k + 2] = npdcr[k + 1] + bound
    itert = p["itert"]
    slide = 2 * (119002 - length) - npdcr[itert]
    last_row = WINDOW_ROWS - 1
    if slide <= 0:
        raise DescriptionError(
            '"decp" and "taps": the code length %d and the delay %d of the last iteration '
            '(itert=%d) leave no room in the symbol window (2 x (119002 - %d) - %d = %d must be '
            'above 0)' % (length, npdcr[itert], itert, length, npdcr[itert], slide))
    for m in range(1, itert + 1):
        if slide + npdcr[m] > last_row:
            raise DescriptionError(
                '"decp": the delay %d of iteration %d reaches row %d, beyond the symbol window '
                '(rows 0..%d with the slide length %d)' % (npdcr[m], m, slide + npdcr[m],
                                                          last_row, slide))
    reach = 0
    for i in range(nk):
        for j in range(nr):
            n = max(len(taps.get((i, j), [])), massjw.get((i, j), 0))
            if n:
                reach = max(reach, delays(i, j)[n - 1])
    if slide + reach > last_row:
        raise DescriptionError('"taps": the tap delay %d reaches row %d, beyond the symbol window '
                               '(rows 0..%d with the slide length %d)'
                               % (reach, slide + reach, last_row, slide))
    if p["mbmod"] > 0 and p["md2l"] > 0 and slide + p["md2l"] - 1 > last_row:
        raise DescriptionError('"params.md2l": the parity block of %d steps reaches beyond the '
                               'symbol window (slide length %d)' % (p["md2l"], slide))
    if p["jcheck"] > 0 and nr > 20:
        for j in range(20, nr):
            for i in range(nk):
                at = 3000 + 40 * j + i
                v = kdp.get(at, 0)
                if v < 0:
                    _refuse("kdp.%d" % at, "0 or more (with jcheck > 0 it is the tap count of "
                            "the pair (%d, %d))" % (i, j), v)
                n = min(v, jarr.get((i, j), 0))
                if n > massjw.get((i, j), 0):
                    first_ok("kdp.%d" % at, i, j, n)
                    if slide + delays(i, j)[n - 1] > last_row:
                        raise DescriptionError(
                            '"kdp.%d": the tap count %d of the pair (%d, %d) takes in the delay %d, '
                            'beyond the symbol window' % (at, n, i, j, delays(i, j)[n - 1]))


def pair_table(entries, nk, nr, what):
    table = {}
    for e in entries:
        if len(e) != 3:
            raise DescriptionError(f"{what}: every entry is [i, j, value]")
        i, j, v = e
        if not (0 <= i < 40 and 0 <= j < 40):
            raise DescriptionError(f"{what}: pair ({i}, {j}) outside 40 x 40")
        table[(i, j)] = v
    return table


def suggestion(key, valid):
    """The hint for a key not in valid: the closest valid key (case not
    counted, so that "Nk" gives "nk"), or all of them."""
    lowered = {v.lower(): v for v in valid}
    close = difflib.get_close_matches(key.lower(), list(lowered), n=1)
    return f'did you mean "{lowered[close[0]]}"?' if close else "valid keys: " + ", ".join(valid)


def orthogonality_fault(nk, nr, taps):
    """None when the taps form a self-orthogonal code (see the usage text),
    else a description of the first two checks on a symbol that cover
    another symbol in common."""
    delays = {(i, j): taps.get((i, j), []) for i in range(nk) for j in range(nr)}
    # The first clash, in the order of the description.
    for i in range(nk):
        # (k, offset) -> (j, d, e): a symbol covered by the check through tap
        # d of (i, j), reached through tap e of (k, j).
        seen = {}
        for j in range(nr):
            for d in delays[(i, j)]:
                for k in range(nk):
                    for e in delays[(k, j)]:
                        x = d - e
                        if k == i and x == 0:
                            continue
                        first = seen.setdefault((k, x), (j, d, e))
                        if first == (j, d, e):
                            continue
                        j1, d1, e1 = first
                        steps = f"{abs(x)} step" + ("s" if abs(x) > 1 else "")
                        when = (f"{steps} after it" if x > 0 else
                                f"{steps} before it" if x < 0 else "at the same step")
                        return (f"the checks on a symbol of information branch {i} through tap {d1} "
                                f"of pair ({i}, {j1}) and tap {d} of pair ({i}, {j}) both cover the "
                                f"symbol of branch {k} {when} (through tap {e1} of pair ({k}, {j1}) "
                                f"and tap {e} of pair ({k}, {j})); no two checks on a symbol may "
                                f"cover another symbol in common")
    return None


def build(desc):
    check_description(desc)
    if not isinstance(desc, dict):
        raise DescriptionError("the description is not a JSON object")
    unknown = [f'unknown key "{k}" ({suggestion(k, DESCRIPTION_KEYS)})'
               for k in desc if k not in DESCRIPTION_KEYS]
    if unknown:
        raise DescriptionError("; ".join(unknown))
    if "nk" not in desc or "nr" not in desc:
        raise DescriptionError("the description needs nk and nr")
    nk, nr = int(desc["nk"]), int(desc["nr"])
    if not (1 <= nk <= 40 and 1 <= nr <= 40):
        raise DescriptionError("nk and nr must be 1..40")
    params = dict(MAIN_SCALARS)
    for k, v in desc.get("params", {}).items():
        if k not in params:
            raise DescriptionError(f"unknown main parameter {k} ({suggestion(k, list(params))})")
        params[k] = v
    taps = pair_table(desc.get("taps", []), nk, nr, "taps")
    for (i, j), delays in taps.items():
        if len(delays) > 16:
            raise DescriptionError(f"taps ({i}, {j}): at most 16 delays")
        if any(b <= a for a, b in zip(delays, delays[1:])) or any(d < 0 for d in delays):
            raise DescriptionError(f"taps ({i}, {j}): delays must be increasing and not negative")
    counts = {p: len(d) for p, d in taps.items()}
    massjw = dict(counts)
    massjw.update(pair_table(desc.get("massJw", []), nk, nr, "massJw"))
    jarr = dict(counts)
    jarr.update(pair_table(desc.get("jarr", []), nk, nr, "jarr"))

    decp = list(desc.get("decp", [1]))
    if not decp or len(decp) > 100:
        raise DescriptionError("decp: 1 to 100 delays")
    decp += [decp[-1]] * (100 - len(decp))

    kdp = [0] * DP_SIZE
    nzp = [0] * DP_SIZE
    for k, w in enumerate(desc.get("weights", [])):
        kdp[k] = int(w) - 1
    for k, m in enumerate(desc.get("margins", [])):
        kdp[200 + k] = int(m)
    for b, xs in desc.get("excluded", {}).items():
        for k, x in enumerate(xs):
            kdp[100 * int(b) + 5 * int(params["ndlt"]) + k] = int(x)
    for name, vec in (("kdp", kdp), ("nzp", nzp)):
        for idx, v in desc.get(name, {}).items():
            n = int(idx)
            if not 0 <= n < DP_SIZE:
                raise DescriptionError(f"{name}[{n}] outside 0..8000")
            vec[n] = int(v)

    return dict(nk=nk, nr=nr, params=params, taps=taps, massjw=massjw, jarr=jarr,
                decp=decp, kdp=kdp, nzp=nzp, title=desc.get("title", "tilmar run"),
                nstep=int(desc.get("nstep", 1)), inmst=int(desc.get("inmst", 0)),
                controln=int(desc.get("controln", 0)))


def entry(key, value):
    if key in SPECIAL_KEYS:
        return SPECIAL_KEYS[key].format(value)
    if key == "arate":
        return f"arate={float(value):f}"
    return f"{key}={value}"


def write_main(m):
    p = m["params"]
    title = m["title"]
    if len(title) > 79 or "\n" in title:
        raise DescriptionError("the title is one line of at most 79 characters")
    lines = [entry("code", p["code"]), title]
    for key, _ in MAIN_SCALARS[1:]:
        if key == "limw":
            lines.append(f"nk={m['nk']} nr={m['nr']}")
        lines.append(entry(key, p[key]))
        # The lists follow the entries they come after in the file: decp and
        # the tap table after md2l, jarr after kpr40, massJw after nmk9.
        if key == "md2l":
            lines.append("decp=")
            for r in range(0, 100, 10):
                lines.append(" ".join(str(v) for v in m["decp"][r:r + 10]))
            for i in range(40):
                for j in range(40):
                    delays = m["taps"].get((i, j), [])
                    row = [len(delays)] + list(delays) + [0] * (16 - len(delays))
                    lines.append(" ".join(str(v) for v in row))
        if key == "kpr40":
            for col in range(40):
                lines.append(" ".join(str(m["jarr"].get((i, col), 0)) for i in range(40)))
        if key == "nmk9":
            for j in range(m["nr"]):
                lines.append(" ".join(str(m["massjw"].get((i, j), 0)) for i in range(m["nk"])))
    return "\n".join(lines) + "\n"


def write_dp(m):
    out = [f"nstep={m['nstep']}", f"inmst={m['inmst']}"]
    for vec in (m["kdp"], m["nzp"]):
        for r in range(0, DP_SIZE, 20):
            out.append(" ".join(str(v) for v in vec[r:r + 20]))
    out.append(f"controln={m['controln']}")
    return "\n".join(out) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(
        prog=os.path.basename(argv[0]), description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="%(prog)s [-h] [--allow-non-orthogonal] DESCRIPTION.json OUTPUT_FOLDER",
        epilog=textwrap.fill("defaults of the main file's scalars: " +
                             " ".join(f"{k}={v}" for k, v in MAIN_SCALARS), 79))
    ap.add_argument("description", metavar="DESCRIPTION.json", help="the JSON description")
    ap.add_argument("folder", metavar="OUTPUT_FOLDER",
                    help="folder that gets tilmard.c and tilmarpd.c (made when missing)")
    ap.add_argument("--allow-non-orthogonal", action="store_true",
                    help="write taps that are not self-orthogonal, with a warning, "
                         "instead of refusing them")
    args = ap.parse_args(argv[1:])
    try:
        desc = load_json_strict(args.description, "description")
    except InputError as e:
        sys.stderr.write(e.message + "\n")
        return 2
    try:
        m = build(desc)
        fault = orthogonality_fault(m["nk"], m["nr"], m["taps"])
        if fault and not args.allow_non_orthogonal:
            raise DescriptionError("taps not self-orthogonal: " + fault +
                                   " (--allow-non-orthogonal writes them anyway)")
        main_text = write_main(m)
        dp_text = write_dp(m)
    except (OSError, ValueError, DescriptionError) as e:
        sys.stderr.write(f"{args.description}: {e}\n")
        return 2
    except (TypeError, AttributeError, IndexError) as e:
        sys.stderr.write(f"{args.description}: malformed description ({e})\n")
        return 2
    if fault:
        sys.stderr.write(f"{args.description}: warning: taps not self-orthogonal: {fault}; "
                         f"written as asked\n")
    try:
        os.makedirs(args.folder, exist_ok=True)
        for name, text in (("tilmard.c", main_text), ("tilmarpd.c", dp_text)):
            path = os.path.join(args.folder, name)
            with open(path, "w", encoding="ascii", newline="\n") as f:
                f.write(text)
            print("wrote " + path)
    except OSError as e:
        sys.stderr.write(f"{args.folder}: {e}\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
