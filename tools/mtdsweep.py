#!/usr/bin/python3
"""Error-rate curves with run-level confidence intervals: runs bexlo or
tilmar over the points of a plan (variants x channel values), on the cores
of one machine or the ranks of an MPI job, and writes tables and plots.

    mtdsweep.py PLAN.json OUTDIR [--workers N] [--build BUILD]
    mpirun -n N mtdsweep.py PLAN.json OUTDIR [--build BUILD]

See docs/sweeps.md (mtdsweep.py --help lists the plan's keys).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mtd import sweep  # noqa: E402

if __name__ == "__main__":
    sys.exit(sweep.run(sys.argv[1:]))
