"""Synthetic decoded errors that come in bursts, for checking intervals.

A run of LENGTH decisions holds a Poisson number of error events (mean
`events` per run); each event is a burst of a geometric number of errors
(1, 2, ... with mean `burst`).  A run's count then has variance
events x E[size^2] = events x burst x (2 burst - 1): its dispersion
(variance / mean) is 2 burst - 1, 9 for bursts of mean 5.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools"))
from mtd import stats  # noqa: E402

LENGTH = 1000000
BURST = 5.0


def poisson(rng, mean):
    limit = math.exp(-mean)
    k, p = 0, rng.random()
    while p > limit:
        k += 1
        p *= rng.random()
    return k


def run_count(rng, events, burst=BURST):
    """Decoded errors of one run."""
    log_q = math.log(1 - 1 / burst)
    return sum(int(math.log(1 - rng.random()) / log_q) + 1 for _ in range(poisson(rng, events)))


def true_rate(events, burst=BURST, length=LENGTH):
    return events * burst / length


def bit_covers(k, n, p, confidence=stats.CONFIDENCE):
    """Whether the Clopper-Pearson interval of k errors in n bits holds p,
    by its definition (both tails at p above (1 - confidence) / 2) rather
    than by solving for its limits."""
    half = (1 - confidence) / 2
    above = k == 0 or stats.betainc(k, n - k + 1, p) >= half      # P(X >= k)
    below = k == n or 1 - stats.betainc(k + 1, n - k, p) >= half  # P(X <= k)
    return above and below
