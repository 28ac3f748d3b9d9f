#!/usr/bin/python3
"""The limits of the parameter writers against the programs: a damaged value
is refused by the writer's check with the key and the allowed range; where
the program itself refuses the value, its file (written with the check
bypassed) is refused by the program too; values at the edges of the ranges,
and damaged values drawn from a fixed seed that the check passes, are run by
the program to their end.

    params_test.py TILMAR BEXLO
"""

import copy
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)

import bexlo_params   # noqa: E402
import tilmar_params  # noqa: E402

TILMAR = BEXLO = None

BASE = {"title": "rate 1/2, taps 0 1 4 10 12 17", "nk": 1, "nr": 1,
        "taps": [[0, 0, [0, 1, 4, 10, 12, 17]]], "decp": [18, 36, 54, 72],
        "weights": [1, 1, 1, 1], "margins": [2, 1, 0, 0],
        "params": {"itert": 4, "ndkdd": 2000, "nnppmin": 130, "nnppend": 100}}

I32 = "-2147483648..2147483647"


def patched(desc, path_value):
    """DESC with the entries of PATH_VALUE ({"params.ndkdd": v, "nk": v})
    set."""
    d = copy.deepcopy(desc)
    for path, value in path_value.items():
        obj = d
        keys = path.split(".")
        for k in keys[:-1]:
            obj = obj.setdefault(k, {})
        obj[keys[-1]] = value
    return d


# (entries changed, message, whether tilmar refuses the file too)
TILMAR_CASES = [
    ({"params.code": 2 ** 40}, '"params.code" must be an integer in %s, not 1099511627776' % I32, True),
    ({"params.kst1": 2 ** 31}, '"params.kst1" must be an integer in %s, not 2147483648' % I32, True),
    ({"params.NQ": 3}, '"params.NQ" must be a power of two in 2..65536, not 3', True),
    ({"params.NQ": 131072}, '"params.NQ" must be an integer in 2..65536, not 131072', True),
    ({"params.itert": 0}, '"params.itert" must be an integer in 1..97, not 0', True),
    ({"params.itert": 98}, '"params.itert" must be an integer in 1..97, not 98', True),
    ({"params.ndkdd": 2.5}, '"params.ndkdd" must be an integer in 1..2147483647, not 2.5', True),
    ({"params.ndkdd": 10 ** 12},
     '"params.ndkdd" must be an integer in 1..2147483647, not 1000000000000', True),
    ({"params.ndkdd": 1073741824}, '"params.ndkdd" must be an integer in 1..1073741823 (the '
     "run's counters grow by nk + nr = 2 a step), not 1073741824", True),
    ({"params.ndkdd": -5}, '"params.ndkdd" must be an integer in 1..2147483647, not -5', False),
    ({"params.ndkdd": "100"}, '"params.ndkdd" must be an integer in 1..2147483647, not "100"',
     None),
    ({"params.errlim": -1}, '"params.errlim" must be an integer in 0..2147483647, not -1', False),
    ({"nk": True}, '"nk" must be an integer in 1..40, not true', None),
    ({"nr": 41}, '"nr" must be an integer in 1..40, not 41', None),
    ({"params.nnppmin": 0}, '"params.nnppmin" must be an integer in 1..2147483647, not 0', True),
    ({"params.ndlt": 1580}, '"params.ndlt" must be an integer in 0..1579 (with itert=4 '
     'kdp[100 + 5 ndlt + itert - 1] must exist), not 1580', True),
    ({"params.md2l": 238102}, '"params.md2l" must be an integer in 0..238101, not 238102', True),
    ({"params.bnd1": -1}, '"params.bnd1" must be an integer in 0..2147483647, not -1', True),
    ({"params.arate": "1"}, '"params.arate" must be a number (a float of 32 bits), not "1"', None),
    ({"inmst": 8001}, '"inmst" must be an integer in 0..8000, not 8001', True),
    ({"decp": [-1, 36, 54, 72]}, '"decp[0]" must be an integer in 0..2147483647, not -1', True),
    ({"decp": []}, '"decp" must not be an empty list', None),
    ({"decp": [238000] * 4},
     '"decp" and "taps": the code length 18 and the delay 238000 of the last iteration (itert=4) '
     "leave no room in the symbol window (2 x (119002 - 18) - 238000 = -32 must be above 0)",
     True),
    ({"decp": [230000, 36, 54, 72]}, '"decp": the delay 230000 of iteration 1 reaches row '
     "467896, beyond the symbol window (rows 0..238101 with the slide length 237896)", True),
    ({"taps": [[0, 0, [0, 1, 4, 238102]]]},
     '"taps[0][2][3]" must be an integer in 0..238101, not 238102', True),
    ({"taps": [[0, 0, [0, 4, 1]]]}, '"taps[0][2]": taps (0, 0): delays must be increasing (4 then 1)', None),
    ({"taps": [[0, 0, [0, 1]], [0, 0, [0, 3]]]},
     '"taps[1]": the pair (0, 0) is given twice', None),
    ({"taps": []}, '"taps" must not be an empty list', None),
    ({"massJw": [[0, 0, 17]]}, '"massJw[0][2]" must be an integer in 0..16, not 17', True),
    ({"massJw": [[0, 0, 7]]}, '"massJw": the tap count 7 of the pair (0, 0) takes in 7 delays, '
     'but "taps" gives 6', True),
    ({"title": "x" * 80}, '"title" must be at most 79 characters, not 80', None),
    ({"title": " "}, '"title" must hold a character other than blanks', None),
    ({"title": "a\tb"}, '"title" must be one line of printable ASCII characters', None),
    ({"kdp": {"01": 3}}, '"kdp": the index "01" must be a number 0..8000 written plainly', None),
    ({"nzp": {"8001": 1}}, '"nzp": the index "8001" must be a number 0..8000 written plainly',
     None),
    ({"excluded": {"2": [1]}}, '"excluded": the classes are "0" and "1", not "2"', None),
    ({"params": []}, '"params" must be an object, not []', None),
    ({"params.itter": 3}, 'unknown main parameter itter (did you mean "itert"?)', None),
]

# Values at the edges: the check passes them and tilmar runs them.
TILMAR_EDGES = [
    {"params.code": -2 ** 31, "params.kst1": 2 ** 31 - 1, "params.vartotssc": 2 ** 31 - 1},
    {"params.NQ": 65536, "params.md2l": 0, "params.errlim": 0},
    {"params.itert": 97, "params.ndlt": (7901 - 97) // 5, "params.shirdiap": -2 ** 31},
    {"params.nnppmin": 2 ** 31 - 1, "params.bnd1": 2 ** 31 - 1, "inmst": 8000,
     "title": "t" * 79},
]


def tilmar_files(desc, folder, checked=True):
    """Writes tilmard.c and tilmarpd.c of DESC into FOLDER (with the check
    bypassed unless CHECKED)."""
    if checked:
        m = tilmar_params.build(desc)
    else:
        with mock.patch.object(tilmar_params, "check_description", lambda d: None):
            m = tilmar_params.build(desc)
    with open(os.path.join(folder, "tilmard.c"), "w") as f:
        f.write(tilmar_params.write_main(m))
    with open(os.path.join(folder, "tilmarpd.c"), "w") as f:
        f.write(tilmar_params.write_dp(m))


def run(exe, folder):
    return subprocess.run([exe], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)


class Tilmar(unittest.TestCase):
    def test_damaged_values(self):
        tilmar_params.check_description(BASE)
        for change, message, program_refuses in TILMAR_CASES:
            desc = patched(BASE, change)
            with self.subTest(change=change):
                with self.assertRaises(ValueError) as cm:
                    tilmar_params.check_description(desc)
                self.assertTrue(str(cm.exception).startswith(message), str(cm.exception))
                if program_refuses is None:
                    continue
                with tempfile.TemporaryDirectory() as tmp:
                    tilmar_files(desc, tmp, checked=False)
                    r = run(TILMAR, tmp)
                    self.assertEqual(r.returncode, 2 if program_refuses else 0, r.stderr)

    def test_edges_run(self):
        for change in TILMAR_EDGES:
            desc = patched(BASE, change)
            if desc["params"]["itert"] > 4:
                desc["decp"] = [18 * (k + 1) for k in range(desc["params"]["itert"])]
            with self.subTest(change=change), tempfile.TemporaryDirectory() as tmp:
                tilmar_files(desc, tmp)
                r = run(TILMAR, tmp)
                self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_writer_refuses(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "d.json")
            with open(path, "w") as f:
                f.write('{"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]]], "params": {"NQ": 3}}')
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "tilmar_params.py"), path,
                                os.path.join(tmp, "out")], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout), (2, ""))
            self.assertEqual(r.stderr, '%s: "params.NQ" must be a power of two in 2..65536, '
                             "not 3\n" % path)
            self.assertFalse(os.path.exists(os.path.join(tmp, "out")))
            with open(path, "w") as f:
                f.write('{"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]]], "nk": 2}')
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "tilmar_params.py"), path,
                                os.path.join(tmp, "out")], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout), (2, ""))
            self.assertEqual(r.stderr, '%s: the key "nk" is given twice\n' % path)
            self.assertFalse(os.path.exists(os.path.join(tmp, "out")))


BEXLO_BASE = {"ndkdd": 1000, "iterat": 4, "nk": 1, "nr": 1, "an": 3.0,
              "poly": [[0, 0, 0, 7, 33, 90, 112]]}

BEXLO_CASES = [
    ({"code": 2 ** 40}, '"code" must be an integer in %s, not 1099511627776' % I32, True),
    ({"kst": -2 ** 31 - 1}, '"kst" must be an integer in %s, not -2147483649' % I32, True),
    ({"ndkdd": 14300001}, '"ndkdd" must be an integer in 1..14300000, not 14300001', True),
    ({"ndkdd": 0}, '"ndkdd" must be an integer in 1..14300000, not 0', False),
    ({"ndkdd": "100"}, '"ndkdd" must be an integer in 1..14300000, not "100"', None),
    ({"iterat": 20}, '"iterat" must be an integer in 0..19, not 20', True),
    ({"nk": True}, '"nk" must be an integer in 1..4, not true', None),
    ({"nr": 5}, '"nr" must be an integer in 1..4, not 5', None),
    ({"an": 1000.5}, '"an" must be a number in -1000..1000 (dB), not 1000.5', True),
    ({"an": "3"}, '"an" must be a number in -1000..1000 (dB), not "3"', None),
    ({"nnmod": 20}, '"nnmod" must be an integer in -2147483648..19, not 20', True),
    ({"threshold": -1}, '"threshold" must be an integer in 0..2147483647, not -1', None),
    ({"own_weight": 1.5}, '"own_weight" must be an integer in 0..2147483647, not 1.5', None),
    ({"decp": []}, '"decp" must be a list of 1 to 20 integers, not []', None),
    ({"decp": [0, -1]}, '"decp[1]" must be an integer in 0..2147483647, not -1', None),
    ({"nmst": [1] * 21}, '"nmst" must be a list of 1 to 20 integers, not [1, 1', None),
    ({"nwwb": [2 ** 31]}, '"nwwb[0]" must be an integer in %s, not 2147483648' % I32, None),
    ({"poly": []}, '"poly" must be a list of one or more [I, R, D1, D2, ...], not []', None),
    ({"poly": [[0, 1, 0, 7]]}, '"poly[0][1]" must be an integer in 0..0, not 1', None),
    ({"poly": [[0, 0, 0, 50000]]}, '"poly[0][3]" must be an integer in 0..49999, not 50000',
     None),
    ({"poly": [[0, 0, 0, 7], [0, 0, 1, 9]]}, '"poly[1]": the pair 0 0 is given twice', None),
    ({"poly": [[0, 0, 0, 1, 2, 3, 4, 5]]}, '"poly[0]" must have at most 5 delays, not 6', None),
    ({"poly": [[0, 0, "7"]]}, '"poly[0]" must be a list of integers [I, R, D1, D2, ...], not '
     '[0, 0, "7"]', None),
    ({"ndkd": 5}, 'unknown key "ndkd"', None),
]

BEXLO_EDGES = [
    {"code": -2 ** 31, "kst": 2 ** 31 - 1, "kst1": -2 ** 31, "an": -1000, "nnmod": 19},
    {"iterat": 0, "an": 1000, "nnmod": -2 ** 31, "threshold": 2 ** 31 - 1},
]


def bexlo_args(opts):
    args = type("Args", (), {})()
    defaults = {"code": 1, "kst": 1234, "kst1": 4321, "rti": 0, "infind": 3, "nnmod": 2,
                "threshold": 8, "own_weight": 2, "lim88": 0, "kpr40": 0}
    for key, value in dict(defaults, **opts).items():
        setattr(args, key, value)
    return args


class Bexlo(unittest.TestCase):
    def test_damaged_values(self):
        bexlo_params.check_description(BEXLO_BASE)
        for change, message, program_refuses in BEXLO_CASES:
            opts = dict(BEXLO_BASE, **change)
            with self.subTest(change=change):
                with self.assertRaises(ValueError) as cm:
                    bexlo_params.check_description(opts)
                self.assertTrue(str(cm.exception).startswith(message), str(cm.exception))
                if program_refuses is None:
                    continue
                with tempfile.TemporaryDirectory() as tmp:
                    with mock.patch.object(bexlo_params, "check_description", lambda d: None):
                        text = bexlo_params.build(bexlo_args(opts))
                    with open(os.path.join(tmp, "bexlod.c"), "w") as f:
                        f.write(text)
                    r = run(BEXLO, tmp)
                    self.assertEqual(r.returncode, 2 if program_refuses else 0, r.stderr)

    def test_edges_run(self):
        for change in BEXLO_EDGES:
            opts = dict(BEXLO_BASE, **change)
            with self.subTest(change=change), tempfile.TemporaryDirectory() as tmp:
                bexlo_params.check_description(opts)
                with open(os.path.join(tmp, "bexlod.c"), "w") as f:
                    f.write(bexlo_params.build(bexlo_args(opts)))
                r = run(BEXLO, tmp)
                self.assertEqual((r.returncode, r.stderr), (0, ""))


# Values tried in place of any entry by the agreement test below.
TRIED = [None, True, 0, -1, 1, 2.5, 10 ** 12, 2 ** 31, -2 ** 31, "", "5", [], [1], [0, 0],
         [0, 0, [5, 3]], {}, {"0": [1]}, 16, 17, 19, 20, 40, 41, 97, 98, 1578, 1579, 8000, 8001,
         49999, 50000, 238101, 238102, -1000, 1000, 1001]

AGREE_TILMAR = {"title": "t", "nk": 2, "nr": 2, "taps": [[0, 0, [0, 1, 4]], [1, 1, [0, 2, 7]]],
                "decp": [18, 36, 54, 72], "weights": [1, 1, 1, 1], "margins": [2, 1, 0, 0],
                "excluded": {"0": [0], "1": [1]}, "kdp": {"5": 1}, "nzp": {"206": 1},
                "massJw": [[0, 0, 3]], "jarr": [[0, 0, 3]], "nstep": 1, "inmst": 0, "controln": 0,
                "params": {"itert": 4, "NQ": 4, "arate": 1.5, "jcheck": 1, "mbmod": 1,
                           "md2l": 50, "ndlt": 60, "bnd1": 1}}
AGREE_BEXLO = {"code": 1, "kst": 1, "kst1": 1, "rti": 0, "infind": 3, "iterat": 4, "nk": 2,
               "nr": 1, "an": 2.5, "nnmod": 2, "poly": [[0, 0, 0, 7], [1, 0, 1, 20]],
               "threshold": 8, "own_weight": 2, "lim88": 0, "kpr40": 0}


def entries(obj, path=()):
    """The paths of every entry of OBJ."""
    if path:
        yield path
    items = obj.items() if isinstance(obj, dict) else enumerate(obj) \
        if isinstance(obj, list) else ()
    for k, v in items:
        yield from entries(v, path + (k,))


def damaged(obj, rng, n):
    """OBJ with N entries (where they still exist) replaced by TRIED values."""
    obj = copy.deepcopy(obj)
    paths = list(entries(obj))
    for _ in range(n):
        path = rng.choice(paths)
        at = obj
        try:
            for k in path[:-1]:
                at = at[k]
            at[path[-1]] = copy.deepcopy(rng.choice(TRIED))
        except (KeyError, IndexError, TypeError):
            pass
    return obj


class Agreement(unittest.TestCase):
    """Damaged descriptions and options, drawn from a fixed seed: every one
    that the check passes is run by the program to its end."""

    def test_accepted_runs(self):
        import random
        rng = random.Random(2024)
        cases = {"tilmar": 0, "bexlo": 0}
        with tempfile.TemporaryDirectory() as tmp:
            while cases["tilmar"] < 20:
                desc = damaged(AGREE_TILMAR, rng, rng.choice([1, 2, 3]))
                if isinstance(desc.get("params"), dict):
                    desc["params"].update(ndkdd=300, nnppmin=300)   # one short pass
                try:
                    tilmar_params.check_description(desc)
                    m = tilmar_params.build(desc)
                except ValueError:
                    continue
                if tilmar_params.orthogonality_fault(m["nk"], m["nr"], m["taps"]):
                    continue
                cases["tilmar"] += 1
                tilmar_files(desc, tmp)
                r = run(TILMAR, tmp)
                self.assertEqual((r.returncode, r.stderr), (0, ""), json.dumps(desc))
            while cases["bexlo"] < 20:
                opts = damaged(AGREE_BEXLO, rng, rng.choice([1, 2, 3]))
                opts["ndkdd"] = 1000
                try:
                    bexlo_params.check_description(opts)
                except ValueError:
                    continue
                try:
                    with mock.patch("sys.stderr", io.StringIO()):
                        text = bexlo_params.build(bexlo_args(opts))
                except SystemExit:     # a code that is not self-orthogonal
                    continue
                cases["bexlo"] += 1
                with open(os.path.join(tmp, "bexlod.c"), "w") as f:
                    f.write(text)
                r = run(BEXLO, tmp)
                self.assertEqual((r.returncode, r.stderr), (0, ""), json.dumps(opts))


if __name__ == "__main__":
    TILMAR, BEXLO = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=1)
