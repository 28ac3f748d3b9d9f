#!/usr/bin/env python3
"""Runs the example of each program and compares its outputs with the ones
stored in examples/<program>/expected/ (time stamps and speeds masked).

Also runs each program with stderr on a pseudo-terminal (through `script`):
the progress line must appear there, and the console output and every file
must stay exactly as in a run whose stderr is not a terminal.

Usage: examples_test.py TILMAR_EXE BEXLO_EXE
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

PROGRAMS = {
    "tilmar": {"inputs": ["tilmard.c", "tilmarpd.c"],
               "outputs": ["tilmart.c", "graft.c", "graftt.c"],
               "compared": ["tilmart.c", "graft.c", "graftt.c", "Nkdpt.c", "xdecvt.c", "xcmpg.c",
                            "xcmp1.c", "xcmp2.c", "xcmp3.c", "xferr.c"],
               "progress": b"\rtilmar: pass 1"},
    "bexlo": {"inputs": ["bexlod.c"],
              "outputs": ["bexlot.c"],
              "compared": ["bexlot.c"],
              "progress": b"\rbexlo: "},
}

MASKS = [
    (re.compile(rb"Current time: .{19}"), rb"Current time: <clock>"),
    (re.compile(rb"(time +is +)-?\d+( s)"), rb"\1<n>\2"),
    (re.compile(rb"(delta=)-?\d+( s +)-?\d+( s)"), rb"\1<n>\2<n>\3"),
    # bexlo's clock readings and speeds
    (re.compile(rb"-?\d+( +)(ms|s)\b"), rb"<n>\1\2"),
    (re.compile(rb"(=  *)-?\d+( +ms)"), rb"\1<n>\2"),
    (re.compile(rb"(speed= *)(-?\d+|inf)"), rb"\1<n>"),
]


def mask(data):
    for pattern, repl in MASKS:
        data = pattern.sub(repl, data)
    return data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def prepare(program, folder):
    for name in PROGRAMS[program]["inputs"]:
        shutil.copy(os.path.join(ROOT, "examples", program, name), folder)


def run_plain(program, folder):
    prepare(program, folder)
    with open(os.path.join(folder, "console.txt"), "wb") as out, \
            open(os.path.join(folder, "stderr.txt"), "wb") as err, \
            open(os.devnull, "rb") as devnull:
        status = subprocess.run([EXE[program]], cwd=folder, stdin=devnull, stdout=out,
                                stderr=err).returncode
    return status


def run_on_pty(program, folder):
    """stderr on a pseudo-terminal; stdin from /dev/null, stdout to a file."""
    prepare(program, folder)
    command = f"'{EXE[program]}' < /dev/null > console.txt"
    r = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=folder,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return r.returncode, r.stdout


class Examples(unittest.TestCase):
    def check_against_stored(self, program):
        expected = os.path.join(ROOT, "examples", program, "expected")
        if not os.path.isdir(expected):
            self.skipTest(f"no stored outputs for {program}")
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(run_plain(program, folder), 0)
            self.assertEqual(read(os.path.join(folder, "stderr.txt")), b"")
            for name in ["console.txt"] + PROGRAMS[program]["outputs"]:
                got = mask(read(os.path.join(folder, name)))
                want = mask(read(os.path.join(expected, name)))
                self.assertTrue(got == want, f"{program}: {name} differs from the stored one")

    def test_tilmar_outputs_as_stored(self):
        self.check_against_stored("tilmar")

    def test_bexlo_outputs_as_stored(self):
        self.check_against_stored("bexlo")

    def check_progress(self, program):
        if not shutil.which("script"):
            self.skipTest("script (util-linux) is not installed")
        prog = PROGRAMS[program]
        with tempfile.TemporaryDirectory() as plain, tempfile.TemporaryDirectory() as pty:
            self.assertEqual(run_plain(program, plain), 0)
            self.assertEqual(read(os.path.join(plain, "stderr.txt")), b"")
            status, terminal = run_on_pty(program, pty)
            self.assertEqual(status, 0)
            self.assertIn(prog["progress"], terminal)
            # The line is erased at the end: the terminal is left on a blank line.
            self.assertTrue(terminal.endswith(b"\r"), terminal[-80:])
            for name in ["console.txt"] + prog["compared"]:
                a = mask(read(os.path.join(plain, name)))
                b = mask(read(os.path.join(pty, name)))
                self.assertTrue(a == b, f"{program}: {name} differs with stderr on a terminal")

    def test_tilmar_progress_only_on_a_terminal(self):
        self.check_progress("tilmar")

    def test_bexlo_progress_only_on_a_terminal(self):
        self.check_progress("bexlo")


class FirstHour(unittest.TestCase):
    """The README's first hour, command by command: run the examples, plot
    the result, write a code of one's own with the generator, run it and plot
    both."""

    def test_steps(self):
        build = os.path.dirname(os.path.dirname(EXE["tilmar"]))
        env = dict(os.environ)
        had_run = os.path.exists(os.path.join(ROOT, "run"))
        with tempfile.TemporaryDirectory() as tmp:
            # examples/run.sh writes run/ beside its examples/ folder: run a
            # copy of it in a scratch tree, so the checkout stays as it is.
            tree = os.path.join(tmp, "tree")
            shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(tree, "examples"),
                            ignore=shutil.ignore_patterns("expected"))
            subprocess.run([os.path.join(tree, "examples", "run.sh"), build], cwd=tree, check=True,
                           stdout=subprocess.DEVNULL)
            if not had_run:
                self.assertFalse(os.path.exists(os.path.join(ROOT, "run")),
                                 "the example wrote run/ into the checkout")
            graft = os.path.join(tree, "run", "tilmar", "graft.c")
            with open(graft, "rb") as f:
                self.assertEqual(f.read().count(b"new!!->"), 9)
            plot = os.path.join(tmp, "plot")
            subprocess.run([os.path.join(ROOT, "tools", "plot_graft.py"), "-o", plot, graft],
                           check=True, stdout=subprocess.DEVNULL, env=env)
            with open(plot + ".png", "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

            import json
            with open(os.path.join(ROOT, "examples", "tilmar", "rate_half.json")) as f:
                desc = json.load(f)
            desc["taps"] = [[0, 0, [0, 2, 7, 15, 21, 24]]]
            desc["decp"] = [25, 50, 75, 100, 125, 150, 175, 200]
            mine_json = os.path.join(tmp, "mine.json")
            with open(mine_json, "w") as f:
                json.dump(desc, f)
            mine = os.path.join(tmp, "mine")
            os.mkdir(mine)
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "tilmar_params.py"), mine_json, mine],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(mine, "console.txt"), "wb") as out:
                subprocess.run([EXE["tilmar"]], cwd=mine, stdin=subprocess.DEVNULL, stdout=out, check=True)
            compare = os.path.join(tmp, "compare")
            subprocess.run([os.path.join(ROOT, "tools", "plot_graft.py"), "-o", compare,
                            "example=" + graft, "mine=" + os.path.join(mine, "graft.c")],
                           check=True, stdout=subprocess.DEVNULL)
            with open(compare + ".svg") as f:
                svg = f.read()
            self.assertIn("example", svg)
            self.assertIn("mine", svg)


if __name__ == "__main__":
    EXE["tilmar"], EXE["bexlo"] = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
