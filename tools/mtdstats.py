"""Statistics and channel references for the sweep tool (standard library).

- clopper_pearson(k, n): the exact (Clopper-Pearson) two-sided binomial
  confidence interval of an error rate, k errors in n trials;
- bpsk_ber(ebn0_db): the bit error rate of uncoded BPSK on the Gaussian
  channel, Q(sqrt(2 Eb/N0));
- quantised_capacity(an_db, ikl) and capacity_limit(rate, ikl): the capacity
  of bexlo's 16-level quantised channel and the signal-to-noise ratio at which
  it equals a code rate.
"""

import math

CONFIDENCE = 0.95
INTERVAL_NAME = "Clopper-Pearson (exact binomial), 95 %"


def _betacf(a, b, x):
    """Continued fraction of the incomplete beta function (modified Lentz)."""
    tiny = 1e-300
    qab, qap, qam = a + b, a + 1.0, a - 1.0
    c, d = 1.0, 1.0 - qab * x / qap
    if abs(d) < tiny:
        d = tiny
    d = 1.0 / d
    h = d
    for m in range(1, 100000):
        m2 = 2 * m
        aa = m * (b - m) * x / ((qam + m2) * (a + m2))
        d = 1.0 + aa * d
        if abs(d) < tiny:
            d = tiny
        c = 1.0 + aa / c
        if abs(c) < tiny:
            c = tiny
        d = 1.0 / d
        h *= d * c
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2))
        d = 1.0 + aa * d
        if abs(d) < tiny:
            d = tiny
        c = 1.0 + aa / c
        if abs(c) < tiny:
            c = tiny
        d = 1.0 / d
        delta = d * c
        h *= delta
        if abs(delta - 1.0) < 1e-15:
            break
    return h


def betainc(a, b, x):
    """The regularized incomplete beta function I_x(a, b), a, b > 0."""
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    ln_front = (math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b)
                + a * math.log(x) + b * math.log1p(-x))
    if x < (a + 1.0) / (a + b + 2.0):
        return math.exp(ln_front) * _betacf(a, b, x) / a
    return 1.0 - math.exp(ln_front) * _betacf(b, a, 1.0 - x) / b


def beta_quantile(q, a, b):
    """The x with I_x(a, b) = q, by bisection (I_x rises with x)."""
    lo, hi = 0.0, 1.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            break
        if betainc(a, b, mid) < q:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def clopper_pearson(k, n, confidence=CONFIDENCE):
    """(low, high) of the two-sided exact interval for k errors in n trials.
    0 errors: high = 1 - (alpha/2)^(1/n); n errors: low = (alpha/2)^(1/n).
    n = 0 gives (0, 1)."""
    if n <= 0:
        return 0.0, 1.0
    if not 0 <= k <= n:
        raise ValueError("errors %d outside 0..%d" % (k, n))
    alpha = 1.0 - confidence
    low = 0.0 if k == 0 else beta_quantile(alpha / 2, k, n - k + 1)
    high = 1.0 if k == n else beta_quantile(1 - alpha / 2, k + 1, n - k)
    if k == 0:
        high = -math.expm1(math.log(alpha / 2) / n)
    if k == n:
        low = math.exp(math.log(alpha / 2) / n)
    return low, high


def bpsk_ber(ebn0_db):
    """Q(sqrt(2 Eb/N0)) = erfc(sqrt(Eb/N0)) / 2."""
    return 0.5 * math.erfc(math.sqrt(10 ** (ebn0_db / 10)))


def _phi_upper(z):
    """P(N(0,1) > z)."""
    return 0.5 * math.erfc(z / math.sqrt(2))


def quantised_cells(an_db, ikl=0):
    """Probabilities of the 16 cells of bexlo's quantiser (cell 1 the farthest
    on the wrong side, 16 the most reliable) at AN dB, with the exact Gaussian
    tail in place of bexlo's numerical integration.

    The noise has variance V = 8 x 10^(AN/10) and the signal amplitude V/2;
    the cell thresholds sit at V/2 + m (V/8)(1 - 0.05 ikl), m = -7..7, of the
    noise measured toward the wrong side (ikl: the quantiser variant, bexlo's
    nnmod for the simulation, 0 for its 16-level report)."""
    v = 8 * 10 ** (an_db / 10)
    sd = math.sqrt(v)
    step = v / 8 * (1 - 0.05 * ikl)
    # Upper tail at each threshold, from the farthest one down.
    edges = [(v / 2 + m * step) / sd for m in range(7, -8, -1)]
    tails = [0.0] + [_phi_upper(z) for z in edges] + [1.0]
    return [tails[i + 1] - tails[i] for i in range(16)]


def quantised_capacity(an_db, ikl=0):
    """Capacity (bits per channel symbol) of the 16-level quantised channel:
    1 + sum P[k] log2(P[k] / (P[k] + P[17-k]))."""
    p = quantised_cells(an_db, ikl)
    total = 1.0
    for k in range(16):
        if p[k] > 0:
            total += p[k] * math.log2(p[k] / (p[k] + p[15 - k]))
    return total


def capacity_limit(rate, ikl=0):
    """The AN (Es/N0, dB) at which the quantised channel's capacity equals
    the code rate, by bisection on -20..40 dB."""
    lo, hi = -20.0, 40.0
    for _ in range(100):
        mid = 0.5 * (lo + hi)
        if quantised_capacity(mid, ikl) < rate:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)
