"""Error-rate intervals and channel references for the tools (standard library).

Decoded errors come in bursts: one wrong decision drags its neighbours with
it, so the errors of a run are far from independent and an interval that
counts bits as independent trials is much too narrow.  The main interval
therefore works over runs:

- run_interval(counts, lengths): the rate over several runs (per-run decoded
  error counts and decided bits or symbols) and its interval, quasi-Poisson:
  the runs' own scatter gives the dispersion (variance / mean of a run's
  count), the count scaled by it gets Poisson-type limits with Student's t
  on runs - 1 degrees of freedom; no decoded error gives an upper bound;
- bit_interval(k, n) = clopper_pearson(k, n): the exact binomial interval,
  right only if the errors were independent (kept as a secondary column);
- paired_compare(a_counts, b_counts, lengths): two candidates run on the
  same seeds, the difference of their rates and which one is better;
- qfunc(z) = P(N(0,1) > z); bpsk_ber(ebn0_db): the bit error rate of uncoded BPSK on the Gaussian
  channel, Q(sqrt(2 Eb/N0));
- quantised_capacity(an_db, ikl) and capacity_limit(rate, ikl): the capacity
  of bexlo's 16-level quantised channel and the signal-to-noise ratio at which
  it equals a code rate.

docs/intervals.md describes the model, the method and its measured coverage.
"""

import math

CONFIDENCE = 0.95
INTERVAL_NAME = "Clopper-Pearson (exact binomial), 95 %"
BIT_METHOD = "Clopper-Pearson, assuming independent errors"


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


def bit_interval(k, n, confidence=CONFIDENCE):
    """(low, high) for k errors in n bits or symbols counted as independent
    trials (Clopper-Pearson).  Decoded errors come in bursts, so this
    interval is too narrow; it is kept as a secondary column."""
    return clopper_pearson(k, n, confidence)


def normal_quantile(p):
    """The z with P(N(0,1) < z) = p, 0 < p < 1 (bisection on erfc)."""
    lo, hi = -40.0, 40.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            break
        if 0.5 * math.erfc(-mid / math.sqrt(2)) < p:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


_T_CACHE = {}


def t_quantile(p, df):
    """The t with P(T < t) = p for Student's t with df degrees of freedom,
    1/2 < p < 1: P(|T| > t) = I_x(df/2, 1/2) at x = df / (df + t^2)."""
    key = (p, df)
    if key not in _T_CACHE:
        if df > 1e6:
            _T_CACHE[key] = normal_quantile(p)
        else:
            x = beta_quantile(2 * (1 - p), df / 2, 0.5)
            _T_CACHE[key] = math.sqrt(df * (1 - x) / x)
    return _T_CACHE[key]


METHOD = "quasi-Poisson over runs, Student t"
INDEPENDENT = "errors independent (dispersion %g)"


def dispersion(counts, lengths):
    """Pearson's estimate of the dispersion (variance / mean of a run's
    count, 1 for independent errors) over the runs; None with fewer than two
    runs or no error."""
    total = sum(counts)
    length = sum(lengths)
    if len(counts) < 2 or total <= 0:
        return None
    rate = total / length
    return sum((c - rate * n) ** 2 / (rate * n)
               for c, n in zip(counts, lengths)) / (len(counts) - 1)


def _checked_runs(counts, lengths):
    """The runs that decided something, as two lists; ValueError when the
    lists differ in length or a run holds an impossible count."""
    if len(counts) != len(lengths):
        raise ValueError("%d counts for %d runs" % (len(counts), len(lengths)))
    cs, ns = [], []
    for c, n in zip(counts, lengths):
        if c < 0 or n < 0 or c > n:
            raise ValueError("a run of %s decided with %s errors" % (n, c))
        if n > 0:
            cs.append(c)
            ns.append(n)
    return cs, ns


def run_interval(counts, lengths, confidence=CONFIDENCE, assumed_dispersion=1.0):
    """The error rate over runs and its two-sided interval.

    counts[i] decoded errors among lengths[i] decided bits (or symbols) in
    run i; runs that decided nothing are left out.  The rate is
    sum(counts) / sum(lengths).  The dispersion D (at least 1) comes from
    the runs' scatter around that rate; C / D is the count of independent
    events the errors are worth, and with t the Student quantile on
    runs - 1 degrees of freedom:

        low  = D/N * c (1 - 1/(9c) - t/(3 sqrt c))^3,  c = C/D   (Wilson-Hilferty)
        high = (C + D)/N * exp(t sqrt(D / (C + D)))

    the lower limit the Poisson one of the scaled count, the upper one the
    log-rate limit taken one scaled event higher (as the exact Poisson upper
    limit is), which keeps its level when few bursts were seen.

    No decoded error: low 0 and high the Poisson upper bound of no event,
    -ln((1 - confidence) / 2) x assumed_dispersion / N, which assumes
    independent errors unless a dispersion from elsewhere (say the
    neighbouring points) is given.  A single run cannot show its scatter:
    it gets the same assumption, with the normal quantile.

    Returns {"rate", "lo", "hi", "upper_only", "dispersion" (the estimate
    from the runs or None), "method", "assumes"}; rate, lo and hi are None
    when no run decided anything."""
    cs, ns = _checked_runs(counts, lengths)
    result = {"rate": None, "lo": None, "hi": None, "upper_only": False,
              "dispersion": None, "method": METHOD, "assumes": ""}
    if not ns:
        result["assumes"] = "nothing decided"
        return result
    total, length = sum(cs), sum(ns)
    alpha = 1.0 - confidence
    if total == 0:
        hi = -math.log(alpha / 2) * assumed_dispersion / length
        result.update(rate=0.0, lo=0.0, hi=min(1.0, hi), upper_only=True,
                      assumes="no decoded error: upper bound assuming "
                      + INDEPENDENT % assumed_dispersion)
        return result
    est = dispersion(cs, ns)
    if est is None:
        disp = max(1.0, assumed_dispersion)
        q = normal_quantile(1 - alpha / 2)
        result["assumes"] = "one run: " + INDEPENDENT % disp
    else:
        disp = max(1.0, est)
        q = t_quantile(1 - alpha / 2, len(ns) - 1)
        result["assumes"] = "runs independent, a run's count scattered D times its mean"
    c = total / disp
    low = c * max(0.0, 1 - 1 / (9 * c) - q / (3 * math.sqrt(c))) ** 3 * disp / length
    high = (total + disp) / length * math.exp(q * math.sqrt(disp / (total + disp)))
    result.update(rate=total / length, lo=low, hi=min(1.0, high), dispersion=est)
    return result


def paired_compare(a_counts, b_counts, lengths, confidence=CONFIDENCE):
    """Two candidates a and b run on the same seeds (run i of both decided
    lengths[i]): the difference of their rates, diff = (A - B) / N, and its
    interval, Student t on runs - 1 degrees of freedom over the per-run
    differences (ratio estimator).  The variance is taken at least as large
    as if the runs' differing errors were independent events (sum |a - b| /
    N^2), so identical differences in every run do not make a zero-width
    interval.  verdict: "a" when a has the lower rate (high < 0), "b" when b
    has (low > 0), else "undecided".  With one run lo and hi are None."""
    if len(a_counts) != len(b_counts):
        raise ValueError("%d runs against %d" % (len(a_counts), len(b_counts)))
    a, ns = _checked_runs(a_counts, lengths)
    b, _ = _checked_runs(b_counts, lengths)
    result = {"diff": None, "lo": None, "hi": None, "verdict": "undecided"}
    if not ns:
        return result
    length = sum(ns)
    d = [x - y for x, y in zip(a, b)]
    diff = sum(d) / length
    result["diff"] = diff
    m = len(ns)
    if m < 2:
        return result
    residual = sum((di - diff * n) ** 2 for di, n in zip(d, ns)) * m / (m - 1)
    var = max(residual, sum(abs(di) for di in d)) / length ** 2
    half = t_quantile(1 - (1 - confidence) / 2, m - 1) * math.sqrt(var)
    result["lo"], result["hi"] = diff - half, diff + half
    if result["hi"] < 0:
        result["verdict"] = "a"
    elif result["lo"] > 0:
        result["verdict"] = "b"
    return result


def qfunc(z):
    """Q(z) = P(N(0,1) > z)."""
    return 0.5 * math.erfc(z / math.sqrt(2))


def bpsk_ber(ebn0_db):
    """Q(sqrt(2 Eb/N0)) = erfc(sqrt(Eb/N0)) / 2."""
    return 0.5 * math.erfc(math.sqrt(10 ** (ebn0_db / 10)))


_phi_upper = qfunc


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
