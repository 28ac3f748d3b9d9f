"""Readers of the outputs of one run of bexlo or tilmar (standard library).

read_bexlo(folder) reads the transcript "bexlot.c":
  the echoed settings (ndkdd, iterat, nk, nr, AN) and the closing line of
  counts mc4[0 .. iterat + 6]: mc4[0] the information symbols of the decoded
  span (nk x ndkdd), mc4[1] and mc4[2] the channel errors on information and
  on check symbols, mc4[5 + k] the decision errors of iteration k
  (k = 0 .. iterat - 1); the last iteration's are mc4[iterat + 4].

read_tilmar(folder) reads "graft.c" (one line per pass: nnpp, p_dec,
  mc4[0], mc4[itert + 1], mc4[itert + 2], wdist, itert) and, for each pass,
  the transcript "tilmart.c": the decision delays npdcr[1 .. itert]
  (" - decoder places") and the counter row mc4[0 .. itert + 3]
  (" - decoder errors"): mc4[1] the channel errors on information symbols,
  mc4[3 + k] the errors after iteration k.  Iteration k has decided
  mc4[0] - nk x npdcr[k + 1] information symbols (the program's own divisor
  of p_dec for the last iteration).

Both raise ResultError when the outputs are missing, incomplete or not in
the expected form.
"""

import os
import re


class ResultError(Exception):
    pass


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError as e:
        raise ResultError("%s: %s" % (path, e.strerror or e))


def _int_line(line):
    fields = line.split()
    if not fields or not all(re.fullmatch(r"-?\d+", f) for f in fields):
        return None
    return [int(f) for f in fields]


def read_bexlo(folder):
    path = os.path.join(folder, "bexlot.c")
    text = _read(path)
    m = re.search(r"ndkdd=(-?\d+)", text)
    m2 = re.search(r"iterat=(-?\d+)\s+nk=\s*(-?\d+),\s*nr=(-?\d+)", text)
    m3 = re.search(r"\bAN=(\S+)", text)
    if not (m and m2 and m3):
        raise ResultError(path + ": the echo of ndkdd, iterat, nk, nr or AN is missing")
    ndkdd, iterat, nk, nr = int(m.group(1)), int(m2.group(1)), int(m2.group(2)), int(m2.group(3))
    an = float(m3.group(1))
    if "run ended by" in text:
        raise ResultError(path + ": the run was ended before its end")
    at = text.rfind("decoder speed=")
    if at < 0 or "123 -=" not in text[at:]:
        raise ResultError(path + ": no closing report (the run did not finish)")
    mc4 = None
    for line in text[at:].split("\n")[1:]:
        mc4 = _int_line(line)
        if mc4 is not None:
            break
    if mc4 is None or len(mc4) != iterat + 7:
        raise ResultError("%s: the closing counts are not %d numbers" % (path, iterat + 7))
    caps = re.findall(r"channel capacity C16=(\S+)", text)
    return {
        "ndkdd": ndkdd, "iterat": iterat, "nk": nk, "nr": nr, "AN": an,
        "mc4": mc4,
        "info": mc4[0],
        "channel_errors": mc4[1],
        "check_channel_errors": mc4[2],
        "errors": mc4[5:5 + iterat],          # after iteration 0 .. iterat - 1
        "capacity16": float(caps[-1]) if caps else None,
    }


GRAFT = re.compile(r"new!!->\s+(-?\d+)\s+(\S+)\s+(-?\d+)\s+(-?\d+)\s+(-?\d+)\s+"
                   r"wdist=(-?\d+)\s+itert=(-?\d+)")
PASS_BLOCK = re.compile(r"\n nnpp=(-?\d+) -- \n[^\n]*\n([^\n]*) - decoder places\n"
                        r".*?\n([^\n]*) - decoder errors", re.S)


class NotSummaryLine(Exception):
    """Line `number` (from 1) of graft.c, `line`, is not a summary line."""

    def __init__(self, number, line):
        super().__init__(number, line)
        self.number, self.line = number, line


def parse_graft(text):
    """The passes of graft.c's text, blank lines skipped; raises
    NotSummaryLine at the first other line that is no summary line."""
    passes = []
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip():
            continue
        m = GRAFT.search(line)
        try:
            p_dec = float(m.group(2)) if m else None   # inf and nan as printf spells them
        except ValueError:
            m = None
        if not m:
            raise NotSummaryLine(number, line)
        passes.append({"nnpp": int(m.group(1)),
                       "p_dec": p_dec,
                       "info": int(m.group(3)), "before": int(m.group(4)),
                       "after": int(m.group(5)), "wdist": int(m.group(6)),
                       "itert": int(m.group(7))})
    return passes


def read_graft(path):
    try:
        return parse_graft(_read(path))
    except NotSummaryLine as e:
        raise ResultError("%s:%d: not a summary line" % (path, e.number))


def read_tilmar(folder):
    graft = os.path.join(folder, "graft.c")
    passes = read_graft(graft)
    path = os.path.join(folder, "tilmart.c")
    text = _read(path)
    m = re.search(r"\bnk=\s*(\d+),\s*nr=", text)
    if not m:
        raise ResultError(path + ": the echo of nk is missing")
    nk = int(m.group(1))
    blocks = PASS_BLOCK.findall(text)
    if len(blocks) != len(passes):
        raise ResultError("%s: %d pass reports for %d lines of %s"
                          % (path, len(blocks), len(passes), graft))
    out = []
    for p, (nnpp, places, row) in zip(passes, blocks):
        itert = p["itert"]
        npdcr = _int_line(places)
        if int(nnpp) != p["nnpp"] or npdcr is None or len(npdcr) != itert:
            raise ResultError("%s: the report of the pass at nnpp=%d does not match %s"
                              % (path, p["nnpp"], graft))
        # The row is mc4[0..itert+3], each "%7d": mc4[0] is known from graft.c,
        # so a wide first field cannot run into the next one.
        head = "%7d" % p["info"]
        rest = _int_line(row[len(head):]) if row.startswith(head) else None
        if rest is None or len(rest) != itert + 3:
            raise ResultError("%s: the counter row of the pass at nnpp=%d is not %d numbers"
                              % (path, p["nnpp"], itert + 4))
        mc4 = [p["info"]] + rest
        if mc4[itert + 1] != p["before"] or mc4[itert + 2] != p["after"]:
            raise ResultError("%s: the counters of the pass at nnpp=%d differ from %s"
                              % (path, p["nnpp"], graft))
        out.append(dict(p, nk=nk, mc4=mc4, npdcr=npdcr,
                        channel_errors=mc4[1], check_channel_errors=mc4[2],
                        errors=mc4[3:3 + itert],
                        decided=[mc4[0] - nk * d for d in npdcr]))
    return out
