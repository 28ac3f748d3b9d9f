#!/usr/bin/env python3
"""Checks the README and the pages under docs/ against the project:

- every block of output lines marked `<!-- lines of FILE -->` holds whole
  lines of FILE (a stored output of the examples), byte for byte and in the
  file's order;
- every relative link and picture points at a file that is there, and every
  `#anchor` at a heading of its page;
- every page under docs/ is linked from the README;
- CI (`.ci/run`) runs the README's test command as written.

Usage: docs_test.py
"""

import glob
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

MARK = re.compile(r"^( *)<!-- lines of (\S+) -->$")
LINK = re.compile(r"!?\[[^\]]*\]\(([^()\s]+)\)")
CODE_SPAN = re.compile(r"`[^`]*`")

def pages():
    return [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))


def rel(path):
    return os.path.relpath(path, ROOT)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def quoted_blocks(path):
    """(line number of the mark, FILE, [quoted lines]) for every mark: the
    lines below it indented by the mark's indent plus four blanks, up to the
    first line that is not."""
    lines = read_lines(path)
    blocks = []
    for n, line in enumerate(lines):
        m = MARK.match(line)
        if not m:
            continue
        prefix = m.group(1) + "    "
        quoted = []
        for following in lines[n + 1:]:
            if not following.startswith(prefix) or not following.strip():
                break
            quoted.append(following[len(prefix):])
        blocks.append((n + 1, m.group(2), quoted))
    return blocks


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, code
    marks and punctuation dropped, blanks as hyphens."""
    text = heading.lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    in_fence = False
    for line in read_lines(path):
        if line.startswith("```"):
            in_fence = not in_fence
        m = re.match(r"^#{1,6} +(.*?) *#*$", line)
        if m and not in_fence:
            found.add(slug(m.group(1)))
    return found


def links(path):
    """(line number, target) of every link and picture outside code."""
    found = []
    for n, line in enumerate(read_lines(path)):
        for target in LINK.findall(CODE_SPAN.sub("", line)):
            found.append((n + 1, target))
    return found


class QuotedOutputs(unittest.TestCase):
    def test_quoted_lines_are_lines_of_the_named_file(self):
        total = 0
        for page in pages():
            for at, name, quoted in quoted_blocks(page):
                where = f"{rel(page)}:{at}"
                self.assertTrue(quoted, f"{where}: no lines below the mark")
                path = os.path.join(ROOT, name)
                self.assertTrue(os.path.isfile(path), f"{where}: {name} is not there")
                with open(path, "rb") as f:
                    file_lines = f.read().split(b"\n")
                pos = 0
                for q in quoted:
                    want = q.encode("utf-8")
                    try:
                        pos = file_lines.index(want, pos) + 1
                    except ValueError:
                        self.fail(f"{where}: {name} has no line {want!r} (after its line {pos})")
                total += len(quoted)
        # The README's first hour and the results page quote at least these.
        self.assertGreaterEqual(total, 20)

    def test_the_marks_where_the_outputs_are_explained(self):
        for name in ("README.md", "docs/results.md"):
            files = {f for _, f, _ in quoted_blocks(os.path.join(ROOT, name))}
            self.assertIn("examples/tilmar/expected/tilmart.c", files, name)
            self.assertIn("examples/tilmar/expected/console.txt", files, name)


class Links(unittest.TestCase):
    def test_relative_links_and_anchors_resolve(self):
        for page in pages():
            base = os.path.dirname(page)
            for at, target in links(page):
                if re.match(r"^[a-z]+:", target):
                    continue
                where = f"{rel(page)}:{at}: {target}"
                file_part, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(base, file_part)) if file_part else page
                self.assertTrue(os.path.exists(path), f"{where}: no such file")
                if anchor:
                    self.assertTrue(path.endswith(".md"), f"{where}: an anchor into a file that is no page")
                    self.assertIn(anchor, anchors(path), f"{where}: no such heading")

    def test_every_page_is_linked_from_the_readme(self):
        readme = os.path.join(ROOT, "README.md")
        linked = {os.path.normpath(os.path.join(ROOT, t.partition("#")[0])) for _, t in links(readme)}
        for page in pages()[1:]:
            self.assertIn(page, linked, f"{rel(page)} is not linked from the README")


class Commands(unittest.TestCase):
    def readme_command(self, start):
        found = [line.strip() for line in read_lines(os.path.join(ROOT, "README.md"))
                 if line.startswith("    " + start)]
        self.assertTrue(found, f"the README has no command starting {start!r}")
        return found[0]

    def test_ci_runs_the_readme_test_command(self):
        command = self.readme_command("tools/setup-deps.sh --tests &&")
        with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as f:
            ci = [line.strip() for line in f]
        self.assertIn(command, ci)

    def test_the_first_command_builds_only_the_programs(self):
        command = self.readme_command("tools/setup-deps.sh &&")
        self.assertIn("--target tilmar bexlo", command)
        self.assertTrue(command.endswith("examples/run.sh build"), command)


if __name__ == "__main__":
    unittest.main()
