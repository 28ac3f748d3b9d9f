#!/usr/bin/env python3
"""Checks tools/tilmar_params.py: unknown keys refused with the closest valid
key named, taps that are not self-orthogonal refused (or written with a
warning under --allow-non-orthogonal), the "wrote" lines, and --help."""

import importlib.util
import itertools
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(ROOT, "tools", "tilmar_params.py")
EXAMPLE = os.path.join(ROOT, "examples", "tilmar")
SYSTEM_PYTHON = "/usr/bin/python3"


def load_tool():
    found = importlib.util.spec_from_file_location("tilmar_params", TOOL)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def self_orthogonal(nk, nr, taps):
    """The definition itself: the symbol (i, 0) is checked by the check of
    branch j at step d for every tap d of (i, j); the check of branch j at
    step t covers the symbols (k, t - e) for every tap e of (k, j).  No two
    checks on (i, 0) may cover any other symbol in common."""
    def cover(j, t):
        return {(k, t - e) for k in range(nk) for e in taps.get((k, j), [])}
    for i in range(nk):
        checks = [(j, d) for j in range(nr) for d in taps.get((i, j), [])]
        for a, b in itertools.combinations(checks, 2):
            if cover(*a) & cover(*b) != {(i, 0)}:
                return False
    return True


class TilmarParams(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def run_tool(self, desc, *options, python=sys.executable):
        """Runs the tool on desc (a dict, written to desc.json) into the
        folder out; returns the completed process and the folder."""
        path = os.path.join(self.tmp, "desc.json")
        with open(path, "w") as f:
            json.dump(desc, f)
        out = tempfile.mkdtemp(dir=self.tmp)
        os.rmdir(out)   # made by the tool, or not at all
        r = subprocess.run([python, TOOL, *options, path, out], capture_output=True, text=True)
        return r, out, path

    def assert_refused(self, desc, message, *options):
        r, out, path = self.run_tool(desc, *options)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stderr, f"{path}: {message}\n")
        self.assertEqual(r.stdout, "")
        self.assertFalse(os.path.exists(out), "no file may be written")

    def test_unknown_keys_are_refused_with_the_closest_valid_key(self):
        base = {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]]]}
        cases = [
            # A misspelt "decp" used to leave every delay at 1 without a word.
            ({"decpp": [18, 36]}, 'unknown key "decpp" (did you mean "decp"?)'),
            ({"massjw": [[0, 0, 2]]}, 'unknown key "massjw" (did you mean "massJw"?)'),
            ({"Margins": [1], "weight": [1]},
             'unknown key "Margins" (did you mean "margins"?); '
             'unknown key "weight" (did you mean "weights"?)'),
            ({"zzz": 1}, 'unknown key "zzz" (valid keys: title, nk, nr, taps, massJw, jarr, '
                         'decp, weights, margins, excluded, kdp, nzp, nstep, inmst, controln, params)'),
            ({"params": {"itter": 8}}, 'unknown main parameter itter (did you mean "itert"?)'),
            ({"params": {"nq": 8}}, 'unknown main parameter nq (did you mean "NQ"?)'),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                self.assert_refused({**base, **extra}, message)
        # A misspelt required key is named as unknown, not as missing.
        self.assert_refused({"Nk": 1, "nr": 1}, 'unknown key "Nk" (did you mean "nk"?)')

    def test_taps_that_are_not_self_orthogonal_are_refused(self):
        tail = "; no two checks on a symbol may cover another symbol in common"
        cases = [
            # One pair: the difference 1 occurs twice (0-1 and 1-2).
            ({"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 2]]]},
             "the checks on a symbol of information branch 0 through tap 0 of pair (0, 0) and "
             "tap 1 of pair (0, 0) both cover the symbol of branch 0 1 step before it (through "
             "tap 1 of pair (0, 0) and tap 2 of pair (0, 0))"),
            # Two check branches with the same polynomial: each one is
            # self-orthogonal, but their checks share symbols.
            ({"nk": 1, "nr": 2, "taps": [[0, 0, [0, 1, 3]], [0, 1, [0, 1, 3]]]},
             "the checks on a symbol of information branch 0 through tap 0 of pair (0, 0) and "
             "tap 0 of pair (0, 1) both cover the symbol of branch 0 1 step before it (through "
             "tap 1 of pair (0, 0) and tap 1 of pair (0, 1))"),
            # Two information branches on one check branch: the difference 2
            # of branch 0 (1 to 3) recurs in branch 1 (0 to 2).
            ({"nk": 2, "nr": 1, "taps": [[0, 0, [0, 1, 3]], [1, 0, [0, 2, 5]]]},
             "the checks on a symbol of information branch 0 through tap 1 of pair (0, 0) and "
             "tap 3 of pair (0, 0) both cover the symbol of branch 1 1 step after it (through "
             "tap 0 of pair (1, 0) and tap 2 of pair (1, 0))"),
            # A symbol of the other branch at the same step, on two check
            # branches.
            ({"nk": 2, "nr": 2, "taps": [[0, 0, [0]], [0, 1, [5]], [1, 0, [0]], [1, 1, [5]]]},
             "the checks on a symbol of information branch 0 through tap 0 of pair (0, 0) and "
             "tap 5 of pair (0, 1) both cover the symbol of branch 1 at the same step (through "
             "tap 0 of pair (1, 0) and tap 5 of pair (1, 1))"),
        ]
        for desc, fault in cases:
            with self.subTest(desc=desc):
                self.assert_refused(desc, "taps not self-orthogonal: " + fault + tail +
                                    " (--allow-non-orthogonal writes them anyway)")

                r, out, path = self.run_tool(desc, "--allow-non-orthogonal")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, f"{path}: warning: taps not self-orthogonal: {fault}"
                                           f"{tail}; written as asked\n")
                with open(os.path.join(out, "tilmard.c")) as f:
                    rows = f.read().split("\n")
                # The tap table starts after the title, the scalars up to
                # md2l and the ten decp lines; row 40 i + j is pair (i, j).
                first = rows.index("md2l=50") + 12
                for i, j, delays in desc["taps"]:
                    self.assertEqual(rows[first + 40 * i + j].split()[:len(delays) + 1],
                                     [str(len(delays))] + [str(d) for d in delays])

    def test_self_orthogonal_taps_are_written(self):
        cases = [
            {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 2, 7, 15, 21, 24]]]},
            {"nk": 1, "nr": 2, "taps": [[0, 0, [0, 1, 3]], [0, 1, [0, 4, 9]]]},
            {"nk": 2, "nr": 1, "taps": [[0, 0, [0, 1, 3]], [1, 0, [0, 4, 9]]]},
            # Taps of a pair outside nk x nr are not part of the code.
            {"nk": 1, "nr": 1, "taps": [[0, 0, [0, 1, 3]], [1, 0, [0, 1, 3]], [0, 1, [0, 1, 2]]]},
        ]
        for desc in cases:
            with self.subTest(desc=desc):
                r, out, _ = self.run_tool(desc)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(os.path.exists(os.path.join(out, "tilmarpd.c")))

    def test_committed_descriptions_are_self_orthogonal(self):
        paths = [os.path.join(EXAMPLE, "rate_half.json")]
        workloads = os.path.join(ROOT, "bench", "workloads")
        paths += [os.path.join(workloads, n) for n in sorted(os.listdir(workloads)) if n.endswith(".json")]
        for path in paths:
            with self.subTest(path=path):
                out = os.path.join(self.tmp, os.path.basename(path))
                r = subprocess.run([sys.executable, TOOL, path, out], capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_condition_agrees_with_the_definition_on_random_codes(self):
        tool = load_tool()
        rng = random.Random(20240)
        kinds = set()
        for _ in range(3000):
            nk, nr = rng.randint(1, 3), rng.randint(1, 3)
            taps = {(i, j): sorted(rng.sample(range(30), rng.randint(1, 4)))
                    for i in range(nk) for j in range(nr) if rng.random() < 0.8}
            expected = self_orthogonal(nk, nr, taps)
            kinds.add(expected)
            self.assertEqual(tool.orthogonality_fault(nk, nr, taps) is None, expected, (nk, nr, taps))
        self.assertEqual(kinds, {True, False})

    def test_wrote_lines_and_the_example_files(self):
        with open(os.path.join(EXAMPLE, "rate_half.json")) as f:
            desc = json.load(f)
        pythons = [sys.executable]
        if os.path.exists(SYSTEM_PYTHON):
            pythons.append(SYSTEM_PYTHON)
        for python in pythons:
            with self.subTest(python=python):
                r, out, _ = self.run_tool(desc, python=python)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(r.stdout, f"wrote {out}/tilmard.c\nwrote {out}/tilmarpd.c\n")
                for name in ("tilmard.c", "tilmarpd.c"):
                    with open(os.path.join(out, name), "rb") as made, \
                            open(os.path.join(EXAMPLE, name), "rb") as kept:
                        self.assertEqual(made.read(), kept.read(), name)

    def test_help_states_the_condition_and_the_option(self):
        r = subprocess.run([sys.executable, TOOL, "--help"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        text = " ".join(r.stdout.split())
        for part in ["[--allow-non-orthogonal] DESCRIPTION.json OUTPUT_FOLDER",
                     "no two checks on a symbol cover any other symbol in common",
                     "d1 - d2 = e1 - e2, other than e1 = d1 and e2 = d2 when k = i",
                     "a key not listed here is refused, with the closest valid key named",
                     'Prints "wrote FILE"',
                     "ndkdd=300000 errlim=100000"]:
            self.assertIn(part, text)


if __name__ == "__main__":
    unittest.main()
