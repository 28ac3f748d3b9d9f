"""Distinct seeds for every run of a sweep or a tuning.

The generators of both programs take the low 21 bits of a seed as their
state, and a state of 0 never moves, so there are 2^21 - 1 usable seeds:
1 .. 2097151.  Run number n of a plan (its global run index, 0, 1, ...)
gets

    kst  = 1 + F_kst(n)      kst1 = 1 + low + F_kst1(n)

where F is a keyed permutation of 0 .. N - 1 (a four-round Feistel network
on the smallest even number of bits that holds N - 1, with cycle walking
back into the range), keyed by the plan's seed and the seed's name.  A
permutation never repeats a value, so no two runs of a plan share a kst (or
a kst1), whatever engine or worker count runs them, and the seeds of a run
depend on the plan's seed and the run's index alone.

tilmar's kst1 grows by vartotssc before every simulation run (pass): the
kst1 seeds are drawn from 1 + down .. 2097151 - up, where up (down) is the
largest growth (fall) over a run, so that every kst1 a pass uses stays
inside 1 .. 2097151.
"""

import hashlib

SPACE = 2 ** 21 - 1          # seeds 1 .. SPACE
ROUNDS = 4


class SeedSpaceError(ValueError):
    """More runs than seeds; the message names the bound."""


class Permutation:
    """A keyed bijection of 0 .. n - 1."""

    def __init__(self, key, n):
        if n < 1:
            raise ValueError("empty range")
        self.n = n
        bits = max(2, (n - 1).bit_length())
        bits += bits % 2
        self.half = bits // 2
        self.mask = (1 << self.half) - 1
        base = hashlib.sha256(("mtd seeds %s" % key).encode()).digest()
        self.keys = [int.from_bytes(base[8 * r:8 * r + 8], "big") for r in range(ROUNDS)]
        self.cache = {}

    def _round(self, r, x):
        # A keyed 64-bit mix (splitmix64's finaliser) of the half word.
        z = (x * 0x9E3779B97F4A7C15 + self.keys[r]) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return (z ^ (z >> 31)) & self.mask

    def _feistel(self, x):
        left, right = x >> self.half, x & self.mask
        for r in range(ROUNDS):
            left, right = right, left ^ self._round(r, right)
        return (left << self.half) | right

    def __call__(self, index):
        if not 0 <= index < self.n:
            raise IndexError("index %d outside 0..%d" % (index, self.n - 1))
        x = self._feistel(index)
        while x >= self.n:           # cycle walking: the range is closed
            x = self._feistel(x)
        return x


class Seeds:
    """The seeds of the runs of one plan: Seeds(seed, runs, up, down) for a
    plan of RUNS runs whose kst1 grows by at most UP (falls by at most DOWN)
    over a run; raises SeedSpaceError when the runs exceed the seeds."""

    def __init__(self, seed, runs, up=0, down=0):
        span = SPACE - up - down
        if runs > span:
            raise SeedSpaceError(
                "the plan needs %d runs, more than the %d distinct seeds the generators "
                "have (1..%d%s; key: seed %d)" % (
                    runs, max(span, 0), SPACE,
                    ", less %d for the growth of kst1" % (up + down) if up + down else "", seed))
        self.seed, self.runs = seed, runs
        self.kst = Permutation("%d:kst" % seed, SPACE)
        self.kst1 = Permutation("%d:kst1" % seed, span)
        self.low = down

    def pair(self, index):
        """(kst, kst1) of the run with this global index."""
        if not 0 <= index < self.runs:
            raise IndexError("run index %d outside 0..%d" % (index, self.runs - 1))
        return 1 + self.kst(index), 1 + self.low + self.kst1(index)
