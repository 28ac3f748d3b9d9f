#!/usr/bin/python3
"""Readers of the outputs of one run of bexlo or tilmar: the functions of
mtd/readers.py under their old module name (read_bexlo, read_tilmar,
read_graft, parse_graft, ResultError)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mtd.readers import (ResultError, NotSummaryLine, parse_graft, read_graft,  # noqa: E402,F401
                         read_bexlo, read_tilmar, GRAFT, PASS_BLOCK)

if __name__ == "__main__":
    sys.stderr.write("mtdresults.py is a module of the tools (mtd/readers.py); "
                     "mtdsweep.py and mtdtune.py use it\n")
    sys.exit(2)
