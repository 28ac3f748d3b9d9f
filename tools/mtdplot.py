"""Drawing with gnuplot for the tools (standard library).

gp_quote(text) quotes a text as a gnuplot string.

run_gnuplot(script, stem, size) draws the script as STEM.png and STEM.svg
and returns None, or the reason it failed: gnuplot's own message, or, when
gnuplot ended with status 0 over a file it could not write (gnuplot does
not notice a full disk), the file that is missing, empty or cut short.
"""

import os
import stat
import subprocess

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The closing chunk of every PNG: length 0, type IEND, its CRC.
PNG_END = b"\x00\x00\x00\x00IEND\xaeB`\x82"


def gp_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def output_fault(path):
    """None when the picture PATH (.png or .svg) is whole, else what is
    wrong with it."""
    try:
        st = os.stat(path)
    except OSError as e:
        return "%s was not written (%s)" % (path, e.strerror or e)
    # Not read when it is no plain file: a device such as /dev/full reads
    # without end.
    if not stat.S_ISREG(st.st_mode):
        return "%s is not a plain file" % path
    if st.st_size == 0:
        return "%s is empty" % path
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return "%s cannot be read (%s)" % (path, e.strerror or e)
    if path.endswith(".png"):
        whole = data.startswith(PNG_SIGNATURE) and data.endswith(PNG_END)
    else:
        whole = b"</svg>" in data
    return None if whole else "%s is incomplete" % path


def run_gnuplot(script, stem, size):
    for terminal, ext in (("pngcairo size " + size, "png"), ("svg size " + size, "svg")):
        out = stem + "." + ext
        full = "set terminal %s\nset output '%s'\n%s\nunset output\n" % (terminal, out, script)
        r = subprocess.run(["gnuplot"], input=full, text=True, capture_output=True)
        if r.returncode != 0:
            return r.stderr.strip()
        fault = output_fault(out)
        if fault:
            told = r.stderr.strip()
            return fault + (" (" + told + ")" if told else "")
    return None
