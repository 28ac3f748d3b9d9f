#!/usr/bin/env python3
"""tilmar's --channel option end to end: the spellings that choose each
channel, the ones refused as usage errors (status 2, nothing written), the
line the symmetric channel puts at the head of the transcript and the
console, and the standard channel's outputs byte for byte those of a run
without the option.

Usage: channel_option_test.py TILMAR_EXE BEXLO_EXE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = {}
OUTPUTS = ["console.txt", "tilmart.c", "graft.c", "graftt.c", "Nkdpt.c"]
HEAD = (b" channel: symmetric, every symbol in error with probability nnpp/1000 (p-ch), "
        b"error values uniform over 1..NQ-1")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def masked(data):
    return re.sub(rb"(Current time: .{19}|time +is +-?\d+|delta=-?\d+ s +-?\d+)", b"", data)


def run(args, program="tilmar", prepare=True):
    """Status, stderr and the outputs of a run of the example (ndkdd 20000)
    with the arguments, in a fresh folder; None for an output not written."""
    with tempfile.TemporaryDirectory() as folder:
        if prepare:
            shutil.copy(os.path.join(ROOT, "examples", "tilmar", "tilmarpd.c"), folder)
            text = read(os.path.join(ROOT, "examples", "tilmar", "tilmard.c"))
            with open(os.path.join(folder, "tilmard.c"), "wb") as f:
                f.write(re.sub(rb"(?m)^ndkdd=\d+", b"ndkdd=20000", text))
        before = set(os.listdir(folder))
        with open(os.path.join(folder, "console.txt"), "wb") as out:
            r = subprocess.run([EXE[program]] + args, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.PIPE, timeout=600)
        written = set(os.listdir(folder)) - before - {"console.txt"}
        outputs = {name: read(os.path.join(folder, name)) if os.path.exists(os.path.join(folder, name)) else None
                   for name in OUTPUTS}
        return r.returncode, r.stderr.decode("latin-1"), outputs, written


class ChannelOption(unittest.TestCase):
    def test_standard_is_the_default_byte_for_byte(self):
        status, err, plain, _ = run([])
        self.assertEqual((status, err), (0, ""))
        self.assertFalse(plain["tilmart.c"].startswith(b" channel:"))
        for args in (["--channel=standard"], ["--channel", "standard"],
                     ["--channel=symmetric", "--channel=standard"]):
            with self.subTest(args=args):
                status, err, got, _ = run(args)
                self.assertEqual((status, err), (0, ""))
                for name in OUTPUTS:
                    self.assertEqual(masked(got[name]), masked(plain[name]), name)

    def test_symmetric_says_so_at_the_head(self):
        _, _, plain, _ = run([])
        runs = [run(args) for args in (["--channel=symmetric"], ["--channel", "symmetric"])]
        for status, err, got, _ in runs:
            self.assertEqual((status, err), (0, ""))
            for name in ("tilmart.c", "console.txt"):
                # one line added before what a standard run writes first
                self.assertTrue(got[name].startswith(HEAD + b"\n"), got[name][:200])
                self.assertEqual(masked(got[name])[len(HEAD):len(HEAD) + 100], masked(plain[name])[:100])
                self.assertEqual(got[name].count(b" channel: symmetric"), 1)
            # another channel: other counts
            self.assertNotEqual(got["graft.c"], plain["graft.c"])
        for name in OUTPUTS:
            self.assertEqual(masked(runs[0][2][name]), masked(runs[1][2][name]), name)

    def test_usage_errors_write_nothing(self):
        cases = [
            (["--channel=gaussian"], "tilmar: unknown channel 'gaussian' (--channel takes standard or symmetric)\n"),
            (["--channel=Symmetric"], "tilmar: unknown channel 'Symmetric' (--channel takes standard or symmetric)\n"),
            (["--channel="], "tilmar: unknown channel '' (--channel takes standard or symmetric)\n"),
            (["--channel"], "tilmar: --channel needs a value: standard or symmetric\n"),
            (["--channel=symmetric", "extra"],
             "tilmar: unknown argument 'extra' (a run takes only --channel=standard or --channel=symmetric)\n"),
        ]
        for args, first_line in cases:
            with self.subTest(args=args):
                status, err, got, written = run(args)
                self.assertEqual(status, 2)
                self.assertEqual(err.split("\n\n")[0] + "\n", first_line)
                self.assertIn("Usage: tilmar [--channel=standard | --channel=symmetric]", err)
                self.assertEqual(written, set())
                self.assertEqual(got["console.txt"], b"")
        # bexlo has no channel option
        status, err, _, _ = run(["--channel=symmetric"], program="bexlo", prepare=False)
        self.assertEqual(status, 2)
        self.assertIn("bexlo: unknown argument '--channel=symmetric' (a run takes no arguments)", err)

    def test_help_lists_the_option(self):
        status, err, got, written = run(["--help"], prepare=False)
        self.assertEqual((status, err, written), (0, "", set()))
        for text in (b"--channel=standard", b"--channel=symmetric", b"probability exactly p-ch/1000"):
            self.assertIn(text, got["console.txt"])


if __name__ == "__main__":
    EXE["tilmar"], EXE["bexlo"] = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
