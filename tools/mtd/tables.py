"""The sweep's tables: results.csv and results.json, one row per point and
decoder iteration, from the runs each point counts.

The interval of a row (lo, hi) is the run-level interval of
stats.run_interval over the runs' counts (errors and decided symbols per
run); bit_lo, bit_hi the Clopper-Pearson interval of the pooled counts,
which assumes independent errors.  The channel columns: bexlo the measured
symbol error rate of the channel (information and check symbols) beside the
model's Q(sqrt(2 Es/N0)), flagged "off-model" when they differ by more than
4 standard deviations of the measurement; tilmar the measured error rate
of the information symbols at P and the exact change probabilities of the
information and check symbols.
"""

import json
import math

from mtd import plan as planmod
from mtd import files, stats

COLUMNS = ["program", "variant", "point", "x_name", "AN_dB", "EbN0_dB", "P_permille",
           "iteration", "runs", "decided", "errors", "rate", "lo", "hi", "upper_only", "method",
           "bit_lo", "bit_hi", "dispersion", "channel_rate", "channel_model", "check_change",
           "channel_flag", "channel", "complete", "build", "inferred_runs", "redone_runs"]
RATES = ("rate", "lo", "hi", "bit_lo", "bit_hi", "channel_rate", "channel_model",
         "check_change")
OFF_MODEL_SD = 4.0


def channel_columns(plan, pt, runs):
    if plan.program == "bexlo":
        nk, nr = pt.variant.setup["options"]["nk"], pt.variant.setup["options"]["nr"]
        info = sum(r["info"] for r in runs)
        symbols = info * (nk + nr) // nk
        errs = sum(r["channel_errors"] + r["check_channel_errors"] for r in runs)
        model = planmod.bexlo_error_probability(pt.an)
        measured = errs / symbols if symbols else None
        flag = ""
        if symbols:
            sd = math.sqrt(max(model * (1 - model), 1e-300) / symbols)
            if abs(measured - model) > OFF_MODEL_SD * sd:
                flag = "off-model"
        return {"channel_rate": measured, "channel_model": model, "check_change": None,
                "channel_flag": flag, "channel": "gaussian"}
    p = pt.variant.setup["params"]
    info_p, check_p = planmod.tilmar_change(pt.P, p["NQ"], plan.channel, p["nabc"])
    measured = [r for r in runs if r.get("channel_errors") is not None]
    info = sum(r["info"] for r in measured)
    rate = sum(r["channel_errors"] for r in measured) / info if info else None
    return {"channel_rate": rate, "channel_model": info_p, "check_change": check_p,
            "channel_flag": "", "channel": plan.channel}


def point_rows(plan, sched, i, build):
    runs = sched.counted(i)
    if not runs:
        return []
    pt = plan.points[i]
    common = {
        "program": plan.program, "variant": pt.variant.label, "point": i,
        "x_name": plan.x_name, "AN_dB": pt.an, "EbN0_dB": pt.ebn0, "P_permille": pt.P,
        "runs": len(runs), "complete": 1 if sched.is_settled(i) else 0, "build": build,
        "inferred_runs": sum(1 for r in runs if r.get("inferred")),
        "redone_runs": sum(1 for r in runs if r.get("redone")),
    }
    common.update(channel_columns(plan, pt, runs))
    rows = []
    for t in range(pt.variant.iterations):
        counts = [r["errors"][t] for r in runs]
        lengths = [r["decided"][t] for r in runs]
        k, n = sum(counts), sum(lengths)
        iv = stats.run_interval(counts, lengths)
        bit_lo, bit_hi = stats.bit_interval(k, n) if n > 0 else (None, None)
        row = dict(common, iteration=t + 1, decided=n, errors=k, rate=iv["rate"],
                   lo=iv["lo"], hi=iv["hi"], upper_only=1 if iv["upper_only"] else 0,
                   method=iv["method"], bit_lo=bit_lo, bit_hi=bit_hi,
                   dispersion=iv.get("dispersion"))
        rows.append({c: row[c] for c in COLUMNS})
    return rows


def all_rows(plan, sched, build):
    rows = []
    for i in range(len(plan.points)):
        rows += point_rows(plan, sched, i, build)
    return rows


def cell(key, value):
    if value is None:
        return ""
    if key in RATES:
        return "%.6e" % value
    if key == "dispersion":
        return "%.4f" % value
    if key in ("AN_dB", "EbN0_dB"):
        return "%.4f" % value
    if isinstance(value, float):
        return "%g" % value
    if isinstance(value, str):
        return '"' + value.replace('"', '""') + '"' if any(c in value for c in ',"\n') else value
    return str(value)


def csv_text(rows):
    lines = [",".join(COLUMNS)]
    for r in rows:
        lines.append(",".join(cell(k, r[k]) for k in COLUMNS))
    return "\n".join(lines) + "\n"


def notes(plan):
    out = []
    if plan.program == "bexlo" and plan.x_name == "EbN0_dB":
        out.append("The plan gives Eb/N0; each variant runs at AN = Eb/N0 + 10 log10(R), "
                   "R = nk/(nk+nr) of the variant (AN is Es/N0 per channel symbol).")
    if plan.program == "tilmar":
        out.append("Each run is one seed at one threshold P: the pass at 260 per mille, then "
                   "the pass at P, which alone counts (channel: %s)." % plan.channel)
    return out


def write(plan, sched, outdir, build, tool="mtdsweep"):
    """Writes results.csv and results.json (each atomically); returns the rows."""
    import os
    rows = all_rows(plan, sched, build)
    doc = {"tool": tool, "plan": plan.raw, "build": build, "method": stats.METHOD,
           "notes": notes(plan), "rows": rows}
    files.write_atomic(os.path.join(outdir, "results.csv"), csv_text(rows))
    files.write_atomic(os.path.join(outdir, "results.json"), json.dumps(doc, indent=1) + "\n")
    return rows
