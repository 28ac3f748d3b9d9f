#!/usr/bin/env python3
"""Parameter values at the ends of 32 bits that `tilmar` accepts: every one
runs to its end (exit 0, nothing on stderr, so no sanitizer report in the
sanitizer build) and gives exactly the outputs of an ordinary value that
means the same:
- `shirdiap` is the width of the window of iterations whose `kdp` entries
  are variable: every value of 0 or less is the empty window, every value of
  `itert` or more the whole range;
- `kst1` grows by `vartotssc` before every run and only the low 21 bits of a
  seed count, so values equal modulo 2^21 seed alike.

Usage: extreme_values_test.py TILMAR_EXE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = None
OUTPUTS = ["tilmart.c", "graft.c", "graftt.c", "Nkdpt.c", "console.txt"]

# (entries, entries of the same meaning); the example runs with itert=8
CASES = [
    ({"shirdiap": -2147483647}, {"shirdiap": -1}),
    ({"shirdiap": -2147483648}, {"shirdiap": 0}),
    ({"shirdiap": 2147483647}, {"shirdiap": 8}),
    ({"kst1": 2147483647, "vartotssc": 1}, {"kst1": 2097151, "vartotssc": 1}),
    ({"kst1": -2147483648, "vartotssc": -1}, {"kst1": 0, "vartotssc": -1}),
    ({"kst1": -1, "vartotssc": -2147483648}, {"kst1": -1, "vartotssc": 0}),
    ({"kst1": 5, "vartotssc": 2147483647}, {"kst1": 5, "vartotssc": -1}),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def set_entries(text, entries):
    for key, value in entries.items():
        text, n = re.subn(rb"(?m)^(" + key.encode() + rb"=)-?\d+", rb"\g<1>" + str(value).encode(), text, count=1)
        assert n == 1, key
    return text


def run(entries):
    """The outputs of a run of the example with the entries set (ndkdd 40000)."""
    with tempfile.TemporaryDirectory() as folder:
        shutil.copy(os.path.join(ROOT, "examples", "tilmar", "tilmarpd.c"), folder)
        text = set_entries(read(os.path.join(ROOT, "examples", "tilmar", "tilmard.c")), dict(entries, ndkdd=40000))
        with open(os.path.join(folder, "tilmard.c"), "wb") as f:
            f.write(text)
        with open(os.path.join(folder, "console.txt"), "wb") as out:
            r = subprocess.run([EXE], cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                               timeout=600)
        return r.returncode, r.stderr.decode("latin-1"), {name: read(os.path.join(folder, name)) for name in OUTPUTS}


def comparable(data, entries):
    """An output without its time stamps and with the echoed values of the
    entries taken out."""
    data = re.sub(rb"(Current time: .{19}|time +is +-?\d+|delta=-?\d+ s +-?\d+)", b"", data)
    for key in entries:
        data = re.sub(rb"\b" + key.encode() + rb"=-?\d+", key.encode() + b"=", data)
    return data


class ExtremeValues(unittest.TestCase):
    def test_each_runs_as_its_ordinary_equal(self):
        _, _, example = run({})
        for extreme, ordinary in CASES:
            with self.subTest(extreme=extreme):
                status, err, got = run(extreme)
                self.assertEqual((status, err), (0, ""))
                status, err, want = run(ordinary)
                self.assertEqual((status, err), (0, ""))
                for name in OUTPUTS:
                    self.assertEqual(comparable(got[name], extreme), comparable(want[name], extreme), name)
                # and the entries matter: the example's own values give another transcript
                self.assertNotEqual(comparable(got["tilmart.c"], extreme), comparable(example["tilmart.c"], extreme))
                # the value is echoed as read
                key, value = next(iter(extreme.items()))
                self.assertIn(f"{key}={value} ".encode(), got["tilmart.c"])


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1])
