#!/usr/bin/python3
"""Tunes the decoder: searches the variable entries of tilmar's parameter
vector kdp (or bexlo's thresholds and own weights) for the values that leave
the fewest decoded errors at one channel value, on the cores of one machine
or the ranks of an MPI job.

    mtdtune.py DESCRIPTION.json OUTDIR --threshold P [--evaluations N] [--workers N]
    mpirun -n N mtdtune.py DESCRIPTION.json OUTDIR --threshold P [--evaluations N]

See docs/tuning.md (mtdtune.py --help tells the search).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mtd import tune  # noqa: E402

if __name__ == "__main__":
    sys.exit(tune.run(sys.argv[1:]))
