#!/usr/bin/python3
"""Tunes the variable entries of tilmar's parameter vector kdp: a search
that lowers the decoded errors of one pass at a channel threshold, on the
local or MPI engine that the sweep uses (mtd/engines.py; and bexlo's
nmst/nwwb at one AN, below).

    mtdtune.py DESCRIPTION.json OUTDIR --threshold P [--evaluations N] [--workers N]
    mpirun -n N mtdtune.py DESCRIPTION.json OUTDIR --threshold P [--evaluations N]

DESCRIPTION.json is a tilmar description as tilmar_params.py takes it.

The pass.  Every run starts at 260 per mille; the tool sets nnppmin = 260 - P
and nnppend = P, so that a run makes the passes 260 and P, and errlim =
max(1000, 2 P ndkdd nk / 1000) (twice the channel errors expected at P), which
keeps the first pass short.  The objective of a run is func of the pass at P
(its "sum=" line: err_dec, the errors after the last iteration, with
vardist=1; wdist with vardist=0).  A pass at P cut by errlim counts as its
errors scaled up to the whole pass.

The variable entries are found as tilmar finds them: entry n < 3000 when
nzp[n] > 0 and itert - shirdiap < kdpit[n] <= itert, kdpit[n] = (n mod 100)
+ 1 (never for n mod 100 = 99); n >= 3000 when nzp[n] > 0; with the marks
that tilmar sets itself (-5/-6 when bnd1 > nk, nzp[98] = -2, the tap counts'
marks) and the start index inmst moved forward to the first entry with
nzp >= 0 inside the window, whose mark is 3.  When the description marks no
entry (no positive "nzp"), the weights kdp[k] and margins kdp[200 + k] of the
last shirdiap iterations are marked.  Bounds: weights kdp[k] >= 0 (w >= 1),
margins >= 0.  With jcheck > 0 the entries 3000..3799 are not tuned: tilmar
copies the tap counts (massJw) over them at set-up.

The search.  Every candidate is evaluated on a block of --seeds runs; all
candidates of a round share the block's seeds (kst, kst1 as mtd/seeds.py
derives them from --seed), so that a difference between two candidates is
the parameters' and not the noise's.  A round steps every variable entry by
+width and -width (width = nstep, halved down to 1 when no step improves),
alone and together with the next entry n + 1 when that is variable too (the
next iteration's margin or weight), in the order of the entries starting at
inmst's entry.  A candidate passes
when the paired differences d_s = func(candidate, s) - func(best, s) over the
block have mean + t(0.95, S-1) max(sd, 1) / sqrt(S) < 0; the best passing one
is then run with the best on a fresh block, and kept when its differences
there sum below 0 and the same t-bound holds over both blocks; its fresh
block becomes the block of the next round.  An evaluation is one vector on
one block; the search stops after N evaluations or when no step of width 1
improves.  Finally the start and the best are run on --confirm-seeds fresh
seeds: their error rates after the last iteration at P with 95 %
Clopper-Pearson intervals.

Outputs in OUTDIR: best.json (the description with the tuned entries),
best/tilmard.c and best/tilmarpd.c, evaluations.csv, summary.json,
tune.png/tune.svg (gnuplot: the best's func per run against evaluations).
The runs work in OUTDIR/batches/<bbbb>/runs/<iii>/<jjjj>/ (of each, only
result.json, description.json and graft.c are kept); the same command after
an interruption resumes: the runs already made are not made again, and the
result is the same as that of a search never stopped, whatever the engine
and the number of workers.

bexlo: a description {"program": "bexlo", "AN": dB, "base": {...},
"nmst": [...], "nwwb": [...], "vary": ["nmst", "nwwb"], "nstep": width}
("base": the options of bexlo_params.py by name, as in a sweep plan; the
lists default to those bexlo_params.py writes) tunes the thresholds
nmst[k] and own weights nwwb[k] (0 or more) of the iterations k < iterat
at that AN, with the decoded errors after the last iteration of each run as
the objective, in the same way; no --threshold; the best file is
best/bexlod.c.

Exit status: 0 done, 1 a run failed, 2 a refused description or command
line (nothing is run), 130 interrupted.
"""

import argparse
import copy
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mtdplot       # noqa: E402
import mtdstats      # noqa: E402
from mtd import engines, runs, seeds  # noqa: E402
from mtd import plan as planmod  # noqa: E402
from mtd import sweep as sweepmod  # noqa: E402
from mtd import errors, files, procs  # noqa: E402
import tilmar_params  # noqa: E402

PROG = "mtdtune"
KEEP = ("result.json", "description.json", "graft.c", "bexlod.c")

# One-sided 95 % quantiles of Student's t, df = 1 .. 30; above, 1.645.
T95 = [6.314, 2.920, 2.353, 2.132, 2.015, 1.943, 1.895, 1.860, 1.833, 1.812,
       1.796, 1.782, 1.771, 1.761, 1.753, 1.746, 1.740, 1.734, 1.729, 1.725,
       1.721, 1.717, 1.714, 1.711, 1.708, 1.706, 1.703, 1.701, 1.699, 1.697]


class TuneError(Exception):
    pass


def t95(df):
    return T95[df - 1] if 1 <= df <= len(T95) else 1.645


# ---------------------------------------------------------------- the entries

def window(itert, shirdiap, n):
    """Whether entry n (< 8000) belongs to the last shirdiap iterations."""
    if not 0 <= n < 8000:
        return False
    kdpit = (n % 100) + 1 if n % 100 != 99 else n + 1
    return itert - shirdiap < kdpit <= itert


def variable_entries(m):
    """The start index and the variable entries of the built description m
    (tilmar_params.build), as tilmar finds them."""
    p = m["params"]
    itert, shirdiap = int(p["itert"]), int(p["shirdiap"])
    nzp = list(m["nzp"])
    if int(p["bnd1"]) > m["nk"]:
        for r in range(10):
            for c in range(98):
                nzp[100 + 200 * r + c] = -5
    n = m["inmst"]
    matched = False
    while True:
        if nzp[n] >= 0 and window(itert, shirdiap, n):
            matched = True
            break
        n += 1
        if n >= 7899:
            break
    inm = min(n, 8000)
    own_mark = m["nzp"][inm]
    if int(p["bnd1"]) > m["nk"]:
        for r in range(4):
            for c in range(98):
                nzp[2300 + 200 * r + c] = -6
    nzp[98] = -2
    if int(p["jcheck"]) < 1:
        for k in range(3000, 3996):
            nzp[k] = -8
    else:
        for j in range(20):
            for i in range(40):
                nzp[3000 + 40 * j + i] = m["jarr"].get((i, j), 0)
    nzp[inm] = 3
    entries = [n for n in range(tilmar_params.DP_SIZE)
               if nzp[n] > 0 and (n >= 3000 or window(itert, shirdiap, n))]
    return inm, entries, matched or own_mark > 0


def lower_bound(n):
    """0 for the weights (kdp[k] = w - 1) and margins, else None: no bound."""
    if n < 100 or 200 <= n < 300:
        return 0
    return None


def entry_name(n):
    if n < 100:
        return "w%d" % (n + 1)
    if 200 <= n < 300:
        return "margin%d" % (n - 199)
    return "kdp[%d]" % n


def set_entries(desc, values):
    """The description with kdp[n] = v for every (n, v) in values."""
    d = copy.deepcopy(desc)
    kdp = d.setdefault("kdp", {})
    for n, v in values.items():
        if str(n) in kdp:
            kdp[str(n)] = v
        elif n < 100 and n < len(d.get("weights", [])):
            d["weights"][n] = v + 1
        elif 200 <= n < 300 and n - 200 < len(d.get("margins", [])):
            d["margins"][n - 200] = v
        else:
            kdp[str(n)] = v
    if not kdp:
        del d["kdp"]
    return d


# ---------------------------------------------------------------- the task

class Task:
    """The refused-or-accepted description and everything derived from it."""

    def __init__(self, path, threshold, seeds, confirm_seeds, seed, loaded=None):
        """The description of the file PATH; LOADED, when given, is what
        reading it gave already: the description or the TuneError."""
        if not 0 <= threshold <= 260:
            raise TuneError("--threshold %d is outside 0..260 (per mille)" % threshold)
        if seeds < 2:
            raise TuneError("--seeds must be 2 or more")
        if confirm_seeds < 1:
            raise TuneError("--confirm-seeds must be 1 or more")
        desc = loaded if loaded is not None else load_description(path)
        if isinstance(desc, TuneError):
            raise desc
        if "params" in desc and not isinstance(desc["params"], dict):
            raise TuneError('"params" must be an object')
        for key in ("nzp", "kdp"):
            if key in desc and not isinstance(desc[key], dict):
                raise TuneError('"%s" must be an object {"index": value}' % key)
        try:
            m = tilmar_params.build(desc)
        except (tilmar_params.DescriptionError, ValueError, TypeError, AttributeError,
                IndexError) as e:
            raise TuneError("tilmar_params.py refuses it: %s" % e)
        fault = tilmar_params.orthogonality_fault(m["nk"], m["nr"], m["taps"])
        if fault:
            raise TuneError("tilmar_params.py refuses it: taps not self-orthogonal: " + fault)
        p = m["params"]
        for key in ("ndkdd", "itert", "shirdiap", "nk", "bnd1", "jcheck", "wvar2", "vardist"):
            v = p.get(key, m.get(key))
            if isinstance(v, bool) or not isinstance(v, int):
                raise TuneError('"params.%s" must be an integer' % key)
        if not 0 <= m["inmst"] <= 8000:
            raise TuneError('"inmst" %d is outside 0..8000' % m["inmst"])
        if p["ndkdd"] < 1:
            raise TuneError('"params.ndkdd" must be 1 or more')
        if not 1 <= p["itert"] <= 100:
            raise TuneError('"params.itert" must be 1..100')
        self.marked = any(int(v) > 0 for v in desc.get("nzp", {}).values())
        if not self.marked:
            desc = copy.deepcopy(desc)
            marks = desc.setdefault("nzp", {})
            for k in range(max(0, p["itert"] - p["shirdiap"]), p["itert"]):
                marks[str(k)] = 1
                marks[str(200 + k)] = 1
            m = tilmar_params.build(desc)
        self.inm, entries, found = variable_entries(m)
        # When no entry matched, the start index lands on an entry of its
        # own (7899 or beyond) that tilmar lists but nothing reads: not tuned.
        if not found:
            entries = [n for n in entries if n != self.inm]
        if p["jcheck"] > 0:
            # tilmar copies the tap counts (from massJw) over kdp[3000..3799]
            # at set-up: the file's values there have no effect.
            entries = [n for n in entries if not 3000 <= n < 3800]
        if p["wvar2"] == 0:
            cleared = [n for n in entries if n < 200]
            if cleared:
                raise TuneError('"params.wvar2" is 0: tilmar clears kdp[0..199] in every pass, '
                                'so the variable entries %s cannot be tuned'
                                % ", ".join(map(str, cleared)))
        if not entries:
            raise TuneError("no variable entry: nzp marks none within the last shirdiap=%d "
                            "of itert=%d iterations (and none from 3000 on)"
                            % (p["shirdiap"], p["itert"]))
        start = self.inm if self.inm in entries else entries[0]
        at = entries.index(start)
        self.entries = entries[at:] + entries[:at]      # the order of a round
        self.desc = desc
        self.m = m
        # The steps of a round: every entry alone, and with the entry of the
        # next iteration of the same kind (n + 1) when that one is variable
        # too, so that a profile of margins or weights can move past a
        # plateau on which no single entry matters.
        self.groups = []
        for k, n in enumerate(self.entries):
            groups = [(k,)]
            if n + 1 in self.entries and (n + 1) % 100 != 99:
                groups.append((k, self.entries.index(n + 1)))
            self.groups.append(groups)
        self.start = tuple(m["kdp"][n] for n in self.entries)
        for n, v in zip(self.entries, self.start):
            if not self.in_bounds(n, v):
                raise TuneError("kdp[%d] = %d is outside its range %s.." % (n, v, lower_bound(n)))
        self.P = threshold
        self.program = "tilmar"
        self.name = entry_name
        self.where = "pass at %d per mille" % threshold
        self.how = {"program": "tilmar", "P": threshold, "ndkdd": p["ndkdd"], "nk": m["nk"]}
        self.S = seeds
        self.C = confirm_seeds
        self.seed = seed
        self.nstep = max(1, m["nstep"])
        self.vartotssc = p["vartotssc"] if isinstance(p["vartotssc"], int) else 0
        self.ndkdd, self.nk, self.vardist = p["ndkdd"], m["nk"], p["vardist"]
        if threshold == 260:
            run = {"nnpp": 260, "nnppmin": 1, "nnppend": 260, "errlim": 2 ** 31 - 1}
        else:
            errlim = max(1000, 2 * threshold * p["ndkdd"] * m["nk"] // 1000)
            run = {"nnpp": 260, "nnppmin": 260 - threshold, "nnppend": threshold,
                   "errlim": errlim}
        self.run_params = run

    def description(self, x):
        return set_entries(self.desc, dict(zip(self.entries, x)))

    def run_description(self, x):
        """The description of a run of x, without its seeds."""
        d = self.description(x)
        d.setdefault("params", {}).update(self.run_params)
        return d

    def seeds_of(self, block):
        """Seed pairs of a block: blocks 0, 1, ... the search's, -1 the
        confirmation's."""
        if block < 0:
            return [self.seed_space().pair(j) for j in range(self.C)]
        return [self.seed_space().pair(self.C + block * self.S + j) for j in range(self.S)]

    def seed_space(self):
        """Distinct seeds for every run of the search: the confirmation's
        runs 0 .. C - 1, then block b's runs C + b S .. C + b S + S - 1."""
        if getattr(self, "_seeds", None) is None:
            up = 2 * max(getattr(self, "vartotssc", 0), 0)
            down = 2 * max(-getattr(self, "vartotssc", 0), 0)
            self._seeds = seeds.Seeds(self.seed, seeds.SPACE - up - down, up, down)
        return self._seeds

    def runs_needed(self, budget):
        """The runs of a search of BUDGET evaluations at most."""
        return self.C + (budget + 2) * self.S

    @staticmethod
    def in_bounds(n, v):
        lo = lower_bound(n)
        return lo is None or v >= lo

    def changes(self, x, ref):
        return " ".join("%s=%d" % (self.name(n), v) for n, v, r in zip(self.entries, x, ref)
                        if v != r)


# ---------------------------------------------------------------- bexlo

BEXLO_LIST = re.compile(r"^  (nmst|nwwb)=(?: -?\d+)+ $", re.M)


def bexlo_text(template, lists, kst=None, kst1=None):
    """bexlod.c from the parameter tool's text with the lists (and seeds)
    replaced."""
    text = BEXLO_LIST.sub(lambda mt: "  %s= %s " % (mt.group(1), " ".join(
        str(v) for v in lists[mt.group(1)])), template)
    if kst is not None:
        text = re.sub(r"^  kst=-?\d+ $", "  kst=%d " % kst, text, count=1, flags=re.M)
        text = re.sub(r"^  kst1=-?\d+ $", "  kst1=%d " % kst1, text, count=1, flags=re.M)
    return text


BEXLO_KEYS = {"program": str, "AN": (int, float), "base": dict, "nmst": list, "nwwb": list,
              "vary": list, "nstep": int}


class BexloTask:
    """bexlo's thresholds nmst[k] (entry k) and own weights nwwb[k] (entry
    100 + k) of its iterations at one AN; the objective is the decoded errors
    after the last iteration."""

    program = "bexlo"

    def __init__(self, desc, threshold, seeds, confirm_seeds, seed):
        if threshold is not None:
            raise TuneError("--threshold is for tilmar; bexlo's description gives \"AN\"")
        if seeds < 2:
            raise TuneError("--seeds must be 2 or more")
        if confirm_seeds < 1:
            raise TuneError("--confirm-seeds must be 1 or more")
        for key, value in desc.items():
            if key not in BEXLO_KEYS:
                raise TuneError('unknown key "%s" (valid keys: %s)'
                                % (key, ", ".join(sorted(BEXLO_KEYS))))
            if not isinstance(value, BEXLO_KEYS[key]) or isinstance(value, bool):
                raise TuneError('"%s" has the wrong type: %s' % (key, json.dumps(value)))
        if "AN" not in desc:
            raise TuneError('the key "AN" is missing (the AN of the search, dB)')
        base = desc.get("base", {})
        if not isinstance(desc["AN"], (int, float)) or isinstance(desc["AN"], bool):
            raise TuneError('"AN" must be a number')
        plan = {"program": "bexlo", "base": base, "AN": [desc["AN"]],
                "allow_coarse_channel": True}
        try:
            sweep = planmod.Plan(None, plan)
        except errors.ToolError as e:
            raise TuneError(str(e).replace('"variants"[0] ("base"): ', '"base": '))
        v = sweep.variants[0].setup
        template = runs.bexlo_text(v["options"], v["poly"], {}, float(desc["AN"]), 1234, 4321)
        found = {mt.group(1): [int(v) for v in mt.group(0).split("=")[1].split()]
                 for mt in BEXLO_LIST.finditer(template)}
        if set(found) != {"nmst", "nwwb"}:
            raise TuneError("bexlo_params.py wrote no nmst/nwwb lists")
        iterat = sweep.variants[0].iterations
        lists = {}
        for key in ("nmst", "nwwb"):
            given = desc.get(key, [])
            if len(given) > 20 or not all(isinstance(v, int) and not isinstance(v, bool)
                                          for v in given):
                raise TuneError('"%s" must be a list of at most 20 integers' % key)
            lists[key] = list(given) + found[key][len(given):]
        vary = desc.get("vary", ["nmst", "nwwb"])
        if not vary or any(v not in ("nmst", "nwwb") for v in vary):
            raise TuneError('"vary" must list "nmst" and/or "nwwb"')
        self.entries = [k for k in range(iterat) if "nmst" in vary] + \
                       [100 + k for k in range(iterat) if "nwwb" in vary]
        if not self.entries:
            raise TuneError("no variable entry: iterat is 0")
        self.start = tuple(lists["nmst"][n] if n < 100 else lists["nwwb"][n - 100]
                           for n in self.entries)
        if any(v < 0 for v in self.start):
            raise TuneError("a threshold or weight below 0")
        self.desc, self.lists, self.template = desc, lists, template
        self.inm = self.entries[0]
        self.groups = []
        for k, n in enumerate(self.entries):
            groups = [(k,)]
            if n + 1 in self.entries and (n + 1) % 100 < iterat:
                groups.append((k, self.entries.index(n + 1)))
            self.groups.append(groups)
        self.S, self.C, self.seed = seeds, confirm_seeds, seed
        self.nstep = max(1, desc.get("nstep", 1))
        self.ndkdd = sweep.variants[0].ndkdd
        self.an = float(desc["AN"])
        self.where = "AN=%g dB" % self.an
        self.how = {"program": "bexlo"}
        self.run_params = {"ndkdd": self.ndkdd, "iterat": iterat}

    @staticmethod
    def name(n):
        return "nmst%d" % (n + 1) if n < 100 else "nwwb%d" % (n - 99)

    def with_lists(self, x):
        lists = {k: list(v) for k, v in self.lists.items()}
        for n, v in zip(self.entries, x):
            if n < 100:
                lists["nmst"][n] = v
            else:
                lists["nwwb"][n - 100] = v
        return lists

    def description(self, x):
        d = copy.deepcopy(self.desc)
        d.update(self.with_lists(x))
        return d

    def run_description(self, x):
        return dict(self.with_lists(x), template=self.template)

    def best_files(self, x, folder):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "bexlod.c"), "w", newline="\n") as f:
            f.write(bexlo_text(self.template, self.with_lists(x)))
        return ["bexlod.c"]

    seeds_of = None   # set below

    def in_bounds(self, n, v):
        return v >= 0

    def changes(self, x, ref):
        return " ".join("%s=%d" % (self.name(n), v) for n, v, r in zip(self.entries, x, ref)
                        if v != r)


# ---------------------------------------------------------------- runs

class TuneRunner(runs.Runner):
    """A runner of a batch that also reads func of the pass at P and keeps
    only the small files of a run."""

    def __init__(self, plan, outdir, exe, how, children=None):
        super().__init__(outdir, exe, plan.setup, finish=self.add_func, keep=KEEP,
                         children=children)
        self.plan, self.how = plan, how

    def add_func(self, folder, res, setup):
        try:
            if self.how["program"] == "bexlo":
                errors_ = res["errors"][-1] if res["errors"] else 0
                res.update(func=errors_, cut=False, err_P=errors_, decided_P=res["info"])
            else:
                h = self.how
                res.update(read_func(folder, res, h["P"], h["ndkdd"], h["nk"]))
        except TuneError as e:
            raise errors.RunFailed("%s: %s" % (folder, e))
        return res


def read_func(folder, res, P, ndkdd, nk):
    passes = [p for p in res["passes"] if p["nnpp"] == P]
    if not passes:
        raise TuneError("no pass at %d per mille (the pass at 260 decoded without error?)" % P)
    p = passes[-1]
    path = os.path.join(folder, "tilmart.c")
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    sums = re.findall(r"\n sum=(-?\d+)   p=(-?\d+)", text)
    funcs = [int(f) for f, q in sums if int(q) == P]
    errors = p["errors"][-1] if p["errors"] else 0
    decided = p["decided"][-1] if p["decided"] else 0
    if funcs:
        return {"func": funcs[-1], "cut": False, "err_P": errors, "decided_P": decided}
    # Cut by errlim: its errors scaled up to the whole pass.
    full = ndkdd * nk
    return {"func": -(-errors * full // max(p["info"], 1)), "cut": True, "err_P": errors,
            "decided_P": decided}


class BatchPlan:
    """A batch of vectors, each run on the same seed pairs."""

    def __init__(self, descs, seeds_, program="tilmar", channel="default"):
        self.descs, self.seeds, self.program = descs, seeds_, program
        self.channel = channel
        self.points = len(descs)
        self.runs_per_point = len(seeds_)

    def setup(self, i, j):
        d = copy.deepcopy(self.descs[i])
        kst, kst1 = self.seeds[j]
        if self.program == "bexlo":
            return {"program": "bexlo",
                    "bexlod.c": bexlo_text(d["template"], {"nmst": d["nmst"], "nwwb": d["nwwb"]},
                                           kst, kst1)}
        d.setdefault("params", {}).update(kst=kst, kst1=kst1)
        return {"program": "tilmar", "description": d, "channel": self.channel}


class Engine:
    def __init__(self, task, outdir, exe, workers, comm):
        self.task, self.outdir, self.exe, self.workers, self.comm = task, outdir, exe, workers, comm
        self.batch = 0
        self.children = procs.Children()

    def evaluate(self, xs, block):
        """func of every vector of xs on every seed of the block."""
        self.batch += 1
        t = self.task
        seeds_ = t.seeds_of(block)
        descs = [t.run_description(x) for x in xs]
        plan = BatchPlan(descs, seeds_, t.program, t.channel)
        folder = os.path.join(self.outdir, "batches", "%04d" % self.batch)
        os.makedirs(os.path.join(folder, "runs"), exist_ok=True)
        runner = TuneRunner(plan, folder, self.exe, t.how, self.children)
        sched = engines.Scheduler(plan.points, plan.runs_per_point)
        engines.preload(sched, runner)
        if self.comm is not None:
            for rank in range(1, self.comm.Get_size()):
                self.comm.send(("batch", self.batch, descs, seeds_, t.how, t.channel),
                               dest=rank, tag=engines.TAG_TASK)
            try:
                engines.run_mpi(sched, runner, self.comm)
            finally:
                engines.mpi_stop_workers(self.comm)
        else:
            engines.run_local(sched, runner, self.workers)
        out = []
        for i in range(plan.points):
            res = [sched.done[i][j] for j in range(plan.runs_per_point)]
            out.append({"func": [r["func"] for r in res], "err": [r["err_P"] for r in res],
                        "decided": [r["decided_P"] for r in res],
                        "cut": any(r["cut"] for r in res), "seeds": seeds_})
        return out

    def end(self):
        if self.comm is not None:
            for rank in range(1, self.comm.Get_size()):
                self.comm.send(("end",), dest=rank, tag=engines.TAG_TASK)


def mpi_worker_loop(comm, args, exe):
    while True:
        msg = comm.recv(source=0, tag=engines.TAG_TASK)
        if msg[0] == "end":
            return
        _, batch, descs, seeds_, how, channel = msg
        plan = BatchPlan(descs, seeds_, how["program"], channel)
        folder = os.path.join(os.path.abspath(args.outdir), "batches", "%04d" % batch)
        os.makedirs(os.path.join(folder, "runs"), exist_ok=True)
        runner = TuneRunner(plan, folder, exe, how)
        engines.mpi_worker(runner, comm)


# ---------------------------------------------------------------- search

def paired(fc, fb):
    """mean + t sd / sqrt(n) of the paired differences (sd at least 1)."""
    d = [a - b for a, b in zip(fc, fb)]
    n = len(d)
    mean = sum(d) / n
    sd = math.sqrt(sum((v - mean) ** 2 for v in d) / (n - 1)) if n > 1 else 0.0
    return mean, mean + t95(n - 1) * max(sd, 1.0) / math.sqrt(n)


class Search:
    def __init__(self, task, engine, budget):
        self.t, self.engine, self.budget = task, engine, budget
        self.cache = {}          # (x, block) -> evaluation
        self.used = 0
        self.log = []            # rows of evaluations.csv
        self.history = []        # (evaluations, best mean func per run)

    def evaluate(self, items, phase, best):
        """Evaluates the (x, block) pairs not yet known, one batch per block."""
        todo = {}
        for x, block in items:
            if (x, block) not in self.cache and x not in todo.get(block, []):
                todo.setdefault(block, []).append(x)
        for block in sorted(todo, key=lambda b: (b < 0, b)):
            xs = todo[block]
            results = self.engine.evaluate(xs, block)
            for x, r in zip(xs, results):
                self.cache[(x, block)] = r
                if block >= 0:
                    self.used += 1
                self.log.append((self.used if block >= 0 else "", phase, block, x, best, r))

    def run(self):
        t = self.t
        best, width, block, next_block = t.start, t.nstep, 0, 1
        rejected = set()
        self.stop = None
        self.evaluate([(best, block)], "start", best)
        self.history.append((self.used, mean(self.cache[(best, block)]["func"])))
        while True:
            cands = []
            for k, n in enumerate(t.entries):
                for step in (width, -width):
                    for group in t.groups[k]:
                        x = list(best)
                        for g in group:
                            x[g] += step
                        x = tuple(x)
                        if all(t.in_bounds(t.entries[g], x[g]) for g in group) and \
                                x not in rejected and x not in cands:
                            cands.append(x)
            todo = [x for x in cands if (x, block) not in self.cache]
            room = self.budget - self.used
            if len(todo) > room:
                todo = todo[:max(room, 0)]
            cut = len(todo) < len([x for x in cands if (x, block) not in self.cache])
            self.evaluate([(x, block) for x in todo], "screen", best)
            fb = self.cache[(best, block)]["func"]
            passing = []
            for order, x in enumerate(cands):
                r = self.cache.get((x, block))
                if r is None:
                    continue
                if paired(r["func"], fb)[1] < 0:
                    passing.append((sum(r["func"]), order, x))
            if not passing:
                if cut:
                    self.stop = "the budget of %d evaluations is spent" % self.budget
                    break
                if width > 1:
                    width //= 2
                    rejected.clear()
                    continue
                self.stop = "no step improves"
                break
            if self.budget - self.used < 2:
                self.stop = "the budget of %d evaluations is spent" % self.budget
                break
            top = min(passing)[2]
            fresh = next_block
            next_block += 1
            self.evaluate([(best, fresh), (top, fresh)], "confirm", best)
            fc2, fb2 = self.cache[(top, fresh)]["func"], self.cache[(best, fresh)]["func"]
            both = paired(self.cache[(top, block)]["func"] + fc2, fb + fb2)[1]
            if sum(fc2) < sum(fb2) and both < 0:
                best, block = top, fresh
                rejected.clear()
                self.history.append((self.used, mean(self.cache[(best, block)]["func"])))
            else:
                rejected.add(top)
        self.best = best
        self.history.append((self.used, self.history[-1][1]))
        # Confirmation on fresh seeds, outside the budget.
        self.evaluate([(t.start, -1), (best, -1)], "final", best)
        return best


def mean(v):
    return sum(v) / len(v)


# ---------------------------------------------------------------- outputs

def rate(r):
    k, n = sum(r["err"]), sum(r["decided"])
    low, high = mtdstats.clopper_pearson(k, n) if n > 0 else (None, None)
    return {"errors": k, "decided": n, "rate": k / n if n else None, "ci95_low": low,
            "ci95_high": high, "func": sum(r["func"]), "runs": len(r["func"])}


def write_outputs(task, search, outdir):
    t = task
    best_desc = t.description(search.best)
    with open(os.path.join(outdir, "best.json"), "w") as f:
        json.dump(best_desc, f, indent=1)
        f.write("\n")
    if t.program == "bexlo":
        best_files = t.best_files(search.best, os.path.join(outdir, "best"))
    else:
        best_files = ["tilmard.c", "tilmarpd.c"]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "best.json")
            with open(path, "w") as f:
                json.dump(best_desc, f)
            r = subprocess.run([sys.executable, os.path.join(HERE, "tilmar_params.py"), path,
                                os.path.join(outdir, "best")], capture_output=True, text=True)
            if r.returncode != 0:
                raise errors.RunFailed("the parameter tool refuses the best: "
                                        + r.stderr.strip())
    names = [t.name(n) for n in t.entries]
    with open(os.path.join(outdir, "evaluations.csv"), "w", newline="\n") as f:
        f.write("evaluation,phase,block,changed,%s,seeds,func,func_sum,errors,decided,cut\n"
                % ",".join(names))
        for used, phase, block, x, best, r in search.log:
            changed = t.changes(x, best) if phase != "final" else t.changes(x, t.start)
            f.write("%s,%s,%d,%s,%s,%s,%s,%d,%d,%d,%d\n" % (
                used, phase, block, changed or "-", ",".join(map(str, x)),
                " ".join("%d:%d" % s for s in r["seeds"]), " ".join(map(str, r["func"])),
                sum(r["func"]), sum(r["err"]), sum(r["decided"]), int(r["cut"])))
    start, best = rate(search.cache[(t.start, -1)]), rate(search.cache[(search.best, -1)])
    summary = {
        "program": t.program,
        ("threshold_per_mille" if t.program == "tilmar" else "AN_dB"):
            t.P if t.program == "tilmar" else t.an,
        "evaluations": search.used, "budget": search.budget,
        "stopped": search.stop, "seeds_per_block": t.S,
        "entries": {t.name(n): n for n in t.entries},
        "start": dict(zip(names, t.start)), "best": dict(zip(names, search.best)),
        "confirmation": {"seeds": t.C, "start": start, "best": best,
                         "interval": mtdstats.INTERVAL_NAME,
                         "separated": best["ci95_high"] is not None and start["ci95_low"] is not None
                         and best["ci95_high"] < start["ci95_low"]},
        "history": search.history,
    }
    with open(os.path.join(outdir, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
        f.write("\n")
    plotted = plot(search, outdir, t)
    return summary, plotted, best_files


def plot(search, outdir, t):
    if not shutil.which("gnuplot"):
        sys.stderr.write("%s: gnuplot is missing (apt-get install gnuplot-nox): no plot\n" % PROG)
        return False
    dat = os.path.join(outdir, "tune.dat")
    with open(dat, "w") as f:
        f.write("# evaluations best_func_per_run\n")
        for used, v in search.history:
            f.write("%d %.6g\n" % (used, v))
        f.write("\n\n# evaluation candidate_func_per_run\n")
        for used, phase, block, x, best, r in search.log:
            if phase in ("screen", "confirm"):
                f.write("%d %.6g\n" % (used, mean(r["func"])))
    final = [(mean(search.cache[(x, -1)]["func"]), what) for x, what in
             ((t.start, "start"), (search.best, "best"))]
    last = max(search.history[-1][0], 1)
    colour = {"start": "red", "best": "dark-green"}
    lines = ["set arrow from 0,%g to %d,%g nohead dt 2 lw 1.5 lc rgb '%s'"
             % (v, last, v, colour[what]) for v, what in final]
    lines += ["set label %s at %g,%g offset 0,0.7 right tc rgb '%s'"
              % (mtdplot.gp_quote("%s on %d fresh seeds: %.1f" % (what, t.C, v)), last * 0.98, v,
                 colour[what]) for v, what in final]
    script = "\n".join(lines + [
        "set grid", "set key top right",
        "set xlabel 'evaluations (a vector on a block of %d seeds)'" % t.S,
        "set ylabel 'func per run, %s (mean of the block)'" % t.where,
        "set xrange [0:%d]" % last,
        "set title %s" % mtdplot.gp_quote("%s: decoded errors, %s, %d steps a run"
                                            % (t.program, t.where, t.ndkdd)),
        "set yrange [0:*]",
        "plot '%s' index 1 using 1:2 with points pt 7 ps 0.5 lc rgb 'gray60' title 'candidates', \\"
        % dat,
        "     '%s' index 0 using 1:2 with steps lw 2 lc rgb 'blue' title 'best'" % dat])
    fault = mtdplot.run_gnuplot(script, os.path.join(outdir, "tune"), "900,560")
    if fault is not None:
        sys.stderr.write("%s: gnuplot failed: %s\n" % (PROG, fault))
        return False
    return True


def values_text(task, x):
    return " ".join("%s=%d" % (task.name(n), v) for n, v in zip(task.entries, x))


def fmt(r):
    return "%d errors in %d, %.3e [%.3e, %.3e]" % (r["errors"], r["decided"], r["rate"] or 0,
                                                   r["ci95_low"] or 0, r["ci95_high"] or 0)


# ---------------------------------------------------------------- main

def load_description(path):
    """The JSON object of the file PATH; TuneError naming the fault."""
    try:
        with open(path, encoding="utf-8") as f:
            obj = json.load(f)
    except OSError as e:
        raise TuneError("cannot read it: %s" % (e.strerror or e))
    except ValueError as e:
        raise TuneError("not JSON: %s" % e)
    if not isinstance(obj, dict):
        raise TuneError("the description must be a JSON object")
    return obj


def load_task(args):
    try:
        desc = load_description(args.description)
    except TuneError as e:
        desc = e           # Task names the fault after its own checks
    if isinstance(desc, dict) and desc.get("program") == "bexlo":
        return BexloTask(desc, args.threshold, args.seeds, args.confirm_seeds, args.seed)
    if args.threshold is None:
        raise TuneError("--threshold P is needed for tilmar (the pass, per mille)")
    return Task(args.description, args.threshold, args.seeds, args.confirm_seeds, args.seed,
                loaded=desc)


def main(argv):
    ap = argparse.ArgumentParser(prog="mtdtune.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("description", metavar="DESCRIPTION.json")
    ap.add_argument("outdir", metavar="OUTDIR")
    ap.add_argument("--threshold", type=int, metavar="P",
                    help="tilmar: channel threshold of the tuned pass, per mille (0..260)")
    ap.add_argument("--evaluations", type=int, default=200, metavar="N",
                    help="budget: vectors evaluated on a block of seeds (default 200)")
    ap.add_argument("--workers", type=int, default=None,
                    help="runs at a time with the local engine (default: the cores)")
    ap.add_argument("--seeds", type=int, default=8, help="runs (seeds) of a block (default 8)")
    ap.add_argument("--confirm-seeds", type=int, default=16,
                    help="runs of the final confirmation (default 16)")
    ap.add_argument("--seed", type=int, default=1, help="the seeds derive from it (default 1)")
    ap.add_argument("--build", metavar="BUILD",
                    help="build folder holding BUILD/tilmar/tilmar and BUILD/bexlo/bexlo "
                         "(default: the programs on PATH)")
    ap.add_argument("--channel", choices=("default", "symmetric"), default="default",
                    help="tilmar's channel (tilmar --channel=symmetric; default: its standard "
                         "channel)")
    args = ap.parse_args(argv)
    try:
        comm = engines.mpi_world()
    except errors.ToolError as e:
        sys.stderr.write("%s: %s\n" % (PROG, e))
        return 2
    rank = comm.Get_rank() if comm is not None else 0

    error = task = exe = None
    if rank == 0:
        try:
            if args.workers is not None and args.workers < 1:
                raise TuneError("--workers must be 1 or more")
            if args.evaluations < 1:
                raise TuneError("--evaluations must be 1 or more")
            task = load_task(args)
            if task.program == "bexlo" and args.channel != "default":
                raise TuneError("--channel is for tilmar")
            task.channel = args.channel
            span = seeds.SPACE - 2 * abs(getattr(task, "vartotssc", 0))
            if task.runs_needed(args.evaluations) > span:
                raise TuneError("the search may need %d runs, more than the %d distinct seeds "
                                "of the generators (key: --seed %d)"
                                % (task.runs_needed(args.evaluations), span, args.seed))
            exe = sweepmod.find_program(task.program, args.build)
            if task.program == "tilmar":
                with tempfile.TemporaryDirectory() as tmp:
                    try:
                        runs.write_params(BatchPlan([task.run_description(task.start)],
                                                    [(1, 1)]).setup(0, 0), tmp)
                    except (ValueError, TypeError, KeyError, tilmar_params.DescriptionError) as e:
                        raise TuneError("tilmar_params.py refuses it: %s" % e)
        except (TuneError, errors.ToolError) as e:
            error = str(e)
    program = task.program if task is not None else None
    if comm is not None:
        error, program = comm.bcast((error, program), root=0)
    if error is not None:
        if rank == 0:
            sys.stderr.write("%s: %s: %s\n" % (PROG, args.description, error))
        return 2
    if comm is not None and rank != 0:
        try:
            exe = sweepmod.find_program(program, args.build)
        except errors.ToolError as e:
            sys.stderr.write("%s: rank %d: %s\n" % (PROG, rank, e))
            comm.Abort(2)
        mpi_worker_loop(comm, args, exe)
        return 0

    outdir = os.path.abspath(args.outdir)
    lock = files.OutdirLock(outdir, PROG)
    try:
        return tune(args, task, exe, comm, outdir)
    finally:
        lock.release()


def tune(args, task, exe, comm, outdir):
    workers = engines.default_workers(args.workers)
    engine = Engine(task, outdir, exe, workers, comm)
    print("%s: %d variable entries (%s), start at %s; %s; %s" % (
        PROG, len(task.entries), " ".join(task.name(n) for n in task.entries),
        task.name(task.inm), task.where,
        " ".join("%s=%d" % kv for kv in sorted(getattr(task, "run_params", {}).items()))))
    search = Search(task, engine, args.evaluations)
    try:
        with procs.install_signals(engine.children):
            search.run()
    except errors.Interrupted as e:
        if comm is not None:
            # The other ranks wait for runs: end the job with the status.
            sys.stderr.write("%s: %s\n" % (PROG, e))
            sys.stderr.flush()
            comm.Abort(e.status)
        raise
    except errors.RunFailed as e:
        engine.end()
        sys.stderr.write("%s: a run failed: %s\n" % (PROG, e))
        return 1
    engine.end()
    summary, plotted, best_files = write_outputs(task, search, outdir)
    c = summary["confirmation"]
    print("stopped after %d evaluations: %s" % (search.used, search.stop))
    print("start: %s" % values_text(task, task.start))
    print("best:  %s" % values_text(task, search.best))
    print("confirmation on %d fresh seeds, %s (errors after the last iteration, "
          "95 %% Clopper-Pearson):" % (task.C, task.where))
    print("  start %s" % fmt(c["start"]))
    print("  best  %s" % fmt(c["best"]))
    print("  intervals %s" % ("separate: the best is better" if c["separated"] else "overlap"))
    written = ["best.json"] + ["best/" + b for b in best_files] + ["evaluations.csv",
                                                                   "summary.json"] + (["tune.png", "tune.svg"] if plotted else [])
    print("wrote " + ", ".join(os.path.join(args.outdir, w) for w in written))
    return 0

BexloTask.seeds_of = Task.seeds_of
BexloTask.seed_space = Task.seed_space
BexloTask.runs_needed = Task.runs_needed


if __name__ == "__main__":
    sys.exit(errors.main_guard(PROG, main, sys.argv[1:]))
