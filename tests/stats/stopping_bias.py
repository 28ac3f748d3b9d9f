#!/usr/bin/python3
"""The bias the stopping rule leaves in a point's rate.

A point stops once it has min_errors decoded errors and at least min_runs
runs.  Stopping on a count pushes the estimate up (a point that met its
errors early stops with a high rate); with bursts a few events reach the
count.  This prints, on the burst model (burst_model.py: Poisson events,
geometric bursts of mean 5), the relative bias of sum(errors) / sum(decided)
at the stop, its Monte Carlo standard error, the mean number of runs and how
often the main 95 % interval holds the truth at the stop.

Usage: tests/stats/stopping_bias.py [REPLICATIONS] (default 20000)
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burst_model  # noqa: E402
from burst_model import stats  # noqa: E402

MIN_RUNS = 10


def stopped_point(rng, events, min_errors, min_runs=MIN_RUNS):
    counts = []
    while len(counts) < min_runs or sum(counts) < min_errors:
        counts.append(burst_model.run_count(rng, events))
    return counts


def main(argv):
    replications = int(argv[0]) if argv else 20000
    rng = random.Random(7)
    print("min_errors  events/run  bias of the rate  (s.e.)  mean runs  coverage")
    for min_errors in (20, 100):
        for events in (0.5, 2):
            truth = burst_model.true_rate(events)
            rates, runs, covered = [], 0, 0
            for _ in range(replications):
                counts = stopped_point(rng, events, min_errors)
                lengths = [burst_model.LENGTH] * len(counts)
                r = stats.run_interval(counts, lengths)
                rates.append(r["rate"] / truth)
                runs += len(counts)
                covered += r["lo"] <= truth <= r["hi"]
            mean = sum(rates) / replications
            se = math.sqrt(sum((x - mean) ** 2 for x in rates) / (replications - 1) / replications)
            print("%10d  %10g  %+15.1f %%  (%.1f %%)  %9.1f  %.3f"
                  % (min_errors, events, 100 * (mean - 1), 100 * se, runs / replications,
                     covered / replications))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
