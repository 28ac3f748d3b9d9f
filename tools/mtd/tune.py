"""The tuner: a search for the variable entries of tilmar's parameter
vector kdp (or bexlo's thresholds nmst and own weights nwwb) that leave the
fewest decoded errors at one channel value, on the local or MPI engine of
the sweep (mtd/engines.py).

    mtdtune.py DESCRIPTION.json OUTDIR --threshold P [--evaluations N] [--workers N]
    mpirun -n N mtdtune.py DESCRIPTION.json OUTDIR --threshold P [--evaluations N]

DESCRIPTION.json is a tilmar description as tilmar_params.py takes it, with
one key more: "channel", "default" or "symmetric" (tilmar
--channel=symmetric), as in a sweep's plan; --channel gives the same, and
the two may not disagree.

The pass.  Every run starts at 260 per mille; the tool sets nnppmin = 260 - P
and nnppend = P, so that a run makes the passes 260 and P, and errlim =
max(1000, 2 P ndkdd nk / 1000) (twice the channel errors expected at P),
which keeps the first pass short; a pass at P cut by errlim is made again
without a limit, and a run whose pass at 260 decodes without error counts
no error at P (as in a sweep, mtd/runs.py).  The objective of a run is its
decoded errors after the last iteration in the pass at P; func of the pass
(its "sum=" line) is kept beside it.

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
+width and -width (width = nstep, halved down to 1 when no step passes),
alone and together with the next entry n + 1 when that is variable too, in
the order of the entries starting at inmst's entry.  A candidate passes when
the run-level paired comparison with the best on the block's seeds
(mtd.stats.paired_compare: the difference of the error rates, Student t
over the runs' differences) finds it better, one-sided at 95 % (the upper
limit of the two-sided 90 % interval below 0); the passing one with the
fewest errors then runs with the best on a fresh block, and is kept when it
has fewer errors there and the paired comparison over both blocks finds it
better; its fresh block becomes the block of the next round.  An evaluation
is one vector on one block; the search stops after N evaluations or when no
step of width 1 passes.  Finally the start and the best run on
--confirm-seeds fresh seeds: each one's error rate with its run-level
interval (mtd.stats.run_interval), and the verdict of the paired comparison
of the two on those seeds.

Progress: one line on stderr per round and per evaluation (its number, the
budget, the vector's errors, the best so far); rank 0 under MPI.

Outputs in OUTDIR: best.json (the description with the tuned entries),
best/tilmard.c and best/tilmarpd.c, evaluations.csv (rewritten after every
batch), summary.json, tune.png/tune.svg.  The runs work in
OUTDIR/batches/<bbbb>/runs/<iii>/<jjjj>/ (of each, only result.json,
description.json and graft.c are kept); the same command after an
interruption resumes: the runs already made (a result.json of the same
set-up and build) are not made again, and the result is the same as that of
a search never stopped, whatever the engine and the number of workers.  One
tool at a time works in an OUTDIR (OUTDIR/.mtd.lock).

bexlo: a description {"program": "bexlo", "AN": dB, "base": {...},
"nmst": [...], "nwwb": [...], "vary": ["nmst", "nwwb"], "nstep": width}
("base": the options of bexlo_params.py by name, as in a sweep plan; the
lists default to those bexlo_params.py writes) tunes the thresholds
nmst[k] and own weights nwwb[k] (0 or more) of the iterations k < iterat
at that AN in the same way; no --threshold; the best file is
best/bexlod.c.

Exit status: 0 done, 1 a run failed, 2 a refused description, command line
or OUTDIR (nothing is run), 128 + the signal when interrupted (130 SIGINT,
143 SIGTERM, 129 SIGHUP).
"""

import argparse
import copy
import json
import os
import re
import signal
import sys

from mtd import engines, runs, seeds
from mtd import plan as planmod
from mtd import sweep as sweepmod
from mtd import check, errors, files, plots, procs, stats

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)
import tilmar_params  # noqa: E402

PROG = "mtdtune"
KEEP = ("result.json", "description.json", "graft.c", "bexlod.c")
CHANNELS = ("default", "symmetric")
InputError = errors.InputError
INDEPENDENT = "assuming independent errors"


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


def channel_of(desc, option):
    """The channel of a tilmar tuning: the description's "channel" key or
    --channel (default "default"); InputError when they disagree."""
    given = desc.get("channel")
    if given is not None:
        check.check_str("channel", given, CHANNELS)
    if given is not None and option is not None and given != option:
        raise InputError('"channel" is "%s" but --channel %s was given; give the channel '
                         'once' % (given, option))
    return given or option or "default"


# ---------------------------------------------------------------- the tasks

class Common:
    """What the tilmar and bexlo tasks share: the seeds and the steps."""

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
            up = 2 * max(self.vartotssc, 0)
            down = 2 * max(-self.vartotssc, 0)
            self._seeds = seeds.Seeds(self.seed, seeds.SPACE - up - down, up, down)
        return self._seeds

    def runs_needed(self, budget):
        """The runs of a search of BUDGET evaluations at most."""
        return self.C + (budget + 2) * self.S

    def changes(self, x, ref):
        return " ".join("%s=%d" % (self.name(n), v) for n, v, r in zip(self.entries, x, ref)
                        if v != r)

    def values_text(self, x):
        return " ".join("%s=%d" % (self.name(n), v) for n, v in zip(self.entries, x))

    def make_groups(self, limit=None):
        """The steps of a round: every entry alone, and with the entry of
        the next iteration of the same kind (n + 1) when that one is
        variable too, so that a profile of margins or weights can move past
        a plateau on which no single entry matters."""
        self.groups = []
        for k, n in enumerate(self.entries):
            groups = [(k,)]
            nxt = n + 1
            if nxt in self.entries and (limit is None or nxt % 100 < limit) and \
                    nxt % 100 != 99:
                groups.append((k, self.entries.index(nxt)))
            self.groups.append(groups)


def check_counts(seeds_, confirm_seeds):
    check.check_int("--seeds", seeds_, 2, 10 ** 6)
    check.check_int("--confirm-seeds", confirm_seeds, 1, 10 ** 6)


class Task(Common):
    """A tilmar description to tune and everything derived from it."""

    program = "tilmar"

    def __init__(self, desc, threshold, seeds_, confirm_seeds, seed, channel=None):
        if threshold is None:
            raise InputError("--threshold P is needed for tilmar (the pass, per mille)")
        if not 0 <= threshold <= 260:
            raise InputError("--threshold %d is outside 0..260 (per mille)" % threshold)
        check_counts(seeds_, confirm_seeds)
        if not isinstance(desc, dict):
            raise InputError("the description must be a JSON object")
        self.channel = channel_of(desc, channel)
        desc = {k: v for k, v in desc.items() if k != "channel"}
        try:
            tilmar_params.check_description(desc)
            m = tilmar_params.build(desc)
        except (ValueError, TypeError, AttributeError, IndexError, KeyError) as e:
            raise InputError("tilmar_params.py refuses it: %s" % e)
        fault = tilmar_params.orthogonality_fault(m["nk"], m["nr"], m["taps"])
        if fault:
            raise InputError("tilmar_params.py refuses it: taps not self-orthogonal: " + fault)
        p = m["params"]
        if not 1 <= p["itert"] <= 97:
            raise InputError('"params.itert" must be an integer in 1..97, not %d' % p["itert"])
        if abs(p["vartotssc"]) > 2 ** 19:
            raise InputError('"params.vartotssc" must be in -%d..%d (kst1 grows by it in every '
                             'pass)' % (2 ** 19, 2 ** 19))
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
                raise InputError('"params.wvar2" is 0: tilmar clears kdp[0..199] in every pass, '
                                 'so the variable entries %s cannot be tuned'
                                 % ", ".join(map(str, cleared)))
        if not entries:
            raise InputError("no variable entry: nzp marks none within the last shirdiap=%d "
                             "of itert=%d iterations (and none from 3000 on)"
                             % (p["shirdiap"], p["itert"]))
        start = self.inm if self.inm in entries else entries[0]
        at = entries.index(start)
        self.entries = entries[at:] + entries[:at]      # the order of a round
        self.desc = desc
        self.m = m
        self.make_groups()
        self.start = tuple(m["kdp"][n] for n in self.entries)
        for n, v in zip(self.entries, self.start):
            if not self.in_bounds(n, v):
                raise InputError("kdp[%d] = %d is outside its range %s.." % (n, v, lower_bound(n)))
        self.P = threshold
        self.name = entry_name
        self.where = "pass at %d per mille" % threshold
        self.how = {"program": "tilmar", "P": threshold}
        self.S, self.C, self.seed = seeds_, confirm_seeds, seed
        self.nstep = max(1, m["nstep"])
        self.vartotssc = p["vartotssc"]
        self.ndkdd, self.nk = p["ndkdd"], m["nk"]
        if threshold == 260:
            run = {"nnpp": 260, "nnppmin": 1, "nnppend": 260, "errlim": runs.NO_LIMIT,
                   "ndkdd": p["ndkdd"]}
        else:
            errlim = max(1000, 2 * threshold * p["ndkdd"] * m["nk"] // 1000)
            run = {"nnpp": 260, "nnppmin": 260 - threshold, "nnppend": threshold,
                   "errlim": errlim, "ndkdd": p["ndkdd"]}
        self.run_params = run
        # The description of a run must pass the parameter tool as well.
        try:
            d = self.run_description(self.start)
            d["params"].update(kst=1, kst1=1)
            tilmar_params.check_description(d)
            mm = tilmar_params.build(d)
            tilmar_params.write_main(mm)
            tilmar_params.write_dp(mm)
        except (ValueError, TypeError, KeyError) as e:
            raise InputError("tilmar_params.py refuses its runs: %s" % e)

    def description(self, x):
        return set_entries(self.desc, dict(zip(self.entries, x)))

    def run_description(self, x):
        """The description of a run of x, without its seeds."""
        d = self.description(x)
        d.setdefault("params", {}).update(self.run_params)
        return d

    @staticmethod
    def in_bounds(n, v):
        lo = lower_bound(n)
        return lo is None or v >= lo

    def best_files(self, x, folder):
        files.ensure_folder(folder)
        m = tilmar_params.build(self.description(x))
        files.write_atomic(os.path.join(folder, "tilmard.c"), tilmar_params.write_main(m))
        files.write_atomic(os.path.join(folder, "tilmarpd.c"), tilmar_params.write_dp(m))
        return ["tilmard.c", "tilmarpd.c"]

    def summary_head(self):
        return {"program": "tilmar", "threshold_per_mille": self.P, "channel": self.channel}


# ---------------------------------------------------------------- bexlo

BEXLO_LIST = re.compile(r"^  (nmst|nwwb)=(?: -?\d+)+ $", re.M)
BEXLO_KEYS = ("program", "AN", "base", "nmst", "nwwb", "vary", "nstep")


def bexlo_text(template, lists, kst=None, kst1=None):
    """bexlod.c from the parameter tool's text with the lists (and seeds)
    replaced."""
    text = BEXLO_LIST.sub(lambda mt: "  %s= %s " % (mt.group(1), " ".join(
        str(v) for v in lists[mt.group(1)])), template)
    if kst is not None:
        text = re.sub(r"^  kst=-?\d+ $", "  kst=%d " % kst, text, count=1, flags=re.M)
        text = re.sub(r"^  kst1=-?\d+ $", "  kst1=%d " % kst1, text, count=1, flags=re.M)
    return text


class BexloTask(Common):
    """bexlo's thresholds nmst[k] (entry k) and own weights nwwb[k] (entry
    100 + k) of its iterations at one AN; the objective is the decoded errors
    after the last iteration."""

    program = "bexlo"
    channel = "gaussian"
    vartotssc = 0

    def __init__(self, desc, threshold, seeds_, confirm_seeds, seed, channel=None):
        if threshold is not None:
            raise InputError("--threshold is for tilmar; bexlo's description gives \"AN\"")
        if channel is not None:
            raise InputError("--channel is for tilmar")
        check_counts(seeds_, confirm_seeds)
        check.check_object("", desc, BEXLO_KEYS, required=("AN",))
        an = check.check_number("AN", desc["AN"], -1000, 1000)
        base = check.check_object("base", desc.get("base", {}))
        for key in ("nmst", "nwwb"):
            if key in desc:
                check.check_list(key, desc[key], nonempty=False, max_len=20,
                                 item=lambda k, v: check.check_int(k, v, 0, 2 ** 31 - 1))
        vary = check.check_list("vary", desc.get("vary", ["nmst", "nwwb"]),
                                item=lambda k, v: check.check_str(k, v, ("nmst", "nwwb")))
        nstep = check.check_int("nstep", desc.get("nstep", 1), 1, 2 ** 30)
        lists_given = {k: desc[k] for k in ("nmst", "nwwb") if k in desc}
        plan = {"program": "bexlo", "base": dict(base, **lists_given), "AN": [an],
                "allow_coarse_channel": True}
        try:
            sweep = planmod.Plan(None, plan)
        except errors.ToolError as e:
            raise InputError(str(e).replace('"variants"[0] ("base"): ', '"base": '))
        v = sweep.variants[0].setup
        template = runs.bexlo_text(v["options"], v["poly"], {}, float(an), 1234, 4321)
        found = {mt.group(1): [int(v) for v in mt.group(0).split("=")[1].split()]
                 for mt in BEXLO_LIST.finditer(template)}
        if set(found) != {"nmst", "nwwb"}:
            raise InputError("bexlo_params.py wrote no nmst/nwwb lists")
        iterat = sweep.variants[0].iterations
        lists = {}
        for key in ("nmst", "nwwb"):
            given = desc.get(key, [])
            lists[key] = list(given) + found[key][len(given):]
        self.entries = [k for k in range(iterat) if "nmst" in vary] + \
                       [100 + k for k in range(iterat) if "nwwb" in vary]
        if not self.entries:
            raise InputError("no variable entry: iterat is 0")
        self.start = tuple(lists["nmst"][n] if n < 100 else lists["nwwb"][n - 100]
                           for n in self.entries)
        self.desc, self.lists, self.template = desc, lists, template
        self.inm = self.entries[0]
        self.make_groups(iterat)
        self.S, self.C, self.seed = seeds_, confirm_seeds, seed
        self.nstep = nstep
        self.ndkdd = sweep.variants[0].ndkdd
        self.an = float(an)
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
        files.ensure_folder(folder)
        files.write_atomic(os.path.join(folder, "bexlod.c"),
                           bexlo_text(self.template, self.with_lists(x)))
        return ["bexlod.c"]

    @staticmethod
    def in_bounds(n, v):
        return v >= 0

    def summary_head(self):
        return {"program": "bexlo", "AN_dB": self.an}


# ---------------------------------------------------------------- runs

class TuneRunner(runs.Runner):
    """A runner of a batch that adds the counts of the tuned pass (and
    func) to a result and keeps only the small files of a run."""

    def __init__(self, plan, outdir, exe, how, children=None):
        super().__init__(outdir, exe, plan.setup, finish=self.add_counts, keep=KEEP)
        self.plan, self.how = plan, how
        if children is not None:
            self.children = children

    def add_counts(self, folder, res, setup):
        errs = res["errors"][-1] if res["errors"] else 0
        decided = res["decided"][-1] if res["decided"] else 0
        if self.how["program"] == "bexlo":
            res.update(func=errs, err_P=errs, decided_P=res["info"])
            return res
        res.update(func=read_func(folder, self.how["P"], errs), err_P=errs, decided_P=decided)
        return res


def read_func(folder, P, errs):
    """func of the last run at P in the transcript (its "sum=" line); ERRS
    when there is none (no pass at P after an error-free pass at 260)."""
    path = os.path.join(folder, "tilmart.c")
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError as e:
        raise errors.RunFailed("%s: cannot read it: %s" % (path, e.strerror or e))
    funcs = [int(f) for f, q in re.findall(r"\n sum=(-?\d+)   p=(-?\d+)", text) if int(q) == P]
    return max(funcs[-1], 0) if funcs else errs


class BatchPlan:
    """A batch of vectors, each run on the same seed pairs."""

    def __init__(self, descs, seeds_, program="tilmar", channel="default", P=None):
        self.descs, self.seeds, self.program = descs, seeds_, program
        self.channel, self.P = channel, P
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
        return {"program": "tilmar", "description": d, "channel": self.channel, "P": self.P}


class Engine:
    """Runs the batches of the search: local threads or the MPI ranks."""

    def __init__(self, task, outdir, exe, workers, comm):
        self.task, self.outdir, self.exe, self.workers, self.comm = task, outdir, exe, workers, comm
        self.batch = 0
        self.children = procs.Children()

    def evaluate(self, xs, block):
        """The counts of every vector of xs on every seed of the block."""
        self.batch += 1
        t = self.task
        seeds_ = t.seeds_of(block)
        descs = [t.run_description(x) for x in xs]
        P = t.how.get("P")
        plan = BatchPlan(descs, seeds_, t.program, t.channel, P)
        folder = os.path.join(self.outdir, "batches", "%04d" % self.batch)
        files.ensure_folder(os.path.join(folder, "runs"))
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
                        "redone": sum(1 for r in res if r.get("redone")), "seeds": seeds_})
        return out

    def end(self):
        if self.comm is not None:
            for rank in range(1, self.comm.Get_size()):
                self.comm.send(("end",), dest=rank, tag=engines.TAG_TASK)


def mpi_worker_loop(comm, outdir, exe):
    """A rank's side: the runs of every batch rank 0 sends, until it ends."""
    children = procs.Children()

    def quiet_exit(signum, frame):
        # mpirun ends the ranks with a signal; rank 0 speaks for the tuning.
        children.stop_all()
        os._exit(128 + signum)
    for s in procs.STOP_SIGNALS:
        signal.signal(s, quiet_exit)
    while True:
        msg = comm.recv(source=0, tag=engines.TAG_TASK)
        if msg[0] == "end":
            return
        _, batch, descs, seeds_, how, channel = msg
        plan = BatchPlan(descs, seeds_, how["program"], channel, how.get("P"))
        folder = os.path.join(outdir, "batches", "%04d" % batch)
        files.ensure_folder(os.path.join(folder, "runs"))
        runner = TuneRunner(plan, folder, exe, how, children)
        engines.mpi_worker(runner, comm)


# ---------------------------------------------------------------- search

# The search asks whether a candidate is better than the best: a one-sided
# question, answered at 95 % by the two-sided 90 % interval's upper limit.
DECIDE = 0.90
CONFIRM = 0.95


def compare(a, b, confidence=CONFIRM):
    """The run-level paired comparison of evaluations a and b made on the
    same seeds (a's rate minus b's; verdict "a" when a is better)."""
    lengths = [max(x, y) for x, y in zip(a["decided"], b["decided"])]
    return stats.paired_compare(a["err"], b["err"], lengths, confidence)


def joined(*evals):
    return {"err": sum((e["err"] for e in evals), []),
            "decided": sum((e["decided"] for e in evals), [])}


def mean(v):
    return sum(v) / len(v)


def interval_text(c):
    if c["lo"] is None:
        return "%+.3e (one run: no interval)" % (c["diff"] or 0)
    return "%+.3e [%+.3e, %+.3e]" % (c["diff"], c["lo"], c["hi"])


class Search:
    def __init__(self, task, engine, budget, say=None):
        self.t, self.engine, self.budget = task, engine, budget
        self.cache = {}          # (x, block) -> evaluation
        self.used = 0
        self.log = []            # rows of evaluations.csv
        self.history = []        # (evaluations, best's errors per run)
        self.say = say or (lambda text: None)
        self.best = task.start
        self.best_block = 0
        self.round = 0
        self.stop = None
        self.on_batch = None

    def best_text(self):
        r = self.cache.get((self.best, self.best_block))
        per = "" if r is None else ", %.4g errors a run" % mean(r["err"])
        return "best so far %s%s" % (self.t.changes(self.best, self.t.start) or "the start", per)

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
                ref = self.t.start if phase == "final" else best
                what = self.t.changes(x, ref) or ("start" if x == self.t.start else "best")
                if block >= 0:
                    head = "evaluation %d/%d (%s, round %d, block %d)" % (
                        self.used, self.budget, phase, self.round, block)
                else:
                    head = "confirmation of the %s (%d fresh seeds)" % (
                        "start and best" if x == self.t.start == best else
                        "start" if x == self.t.start else "best", len(r["err"]))
                self.say("%s: %s: %d errors in %d runs, %.4g a run; %s" % (
                    head, what, sum(r["err"]), len(r["err"]), mean(r["err"]), self.best_text()))
            if self.on_batch is not None:
                self.on_batch()

    def run(self):
        t = self.t
        best, width, block, next_block = t.start, t.nstep, 0, 1
        rejected = set()
        self.best, self.best_block = best, block
        self.evaluate([(best, block)], "start", best)
        self.history.append((self.used, mean(self.cache[(best, block)]["err"])))
        while True:
            self.round += 1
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
            new = [x for x in cands if (x, block) not in self.cache]
            room = max(self.budget - self.used, 0)
            todo = new[:room]
            cut = len(todo) < len(new)
            if todo:
                self.say("round %d, width %d: %d candidates on block %d (%d runs); budget "
                         "%d of %d evaluations used" % (self.round, width, len(todo), block,
                                                        len(todo) * t.S, self.used, self.budget))
            self.evaluate([(x, block) for x in todo], "screen", best)
            rb = self.cache[(best, block)]
            passing = []
            for order, x in enumerate(cands):
                r = self.cache.get((x, block))
                if r is not None and compare(r, rb, DECIDE)["verdict"] == "a":
                    passing.append((sum(r["err"]), order, x))
            if not passing:
                if cut:
                    self.stop = "the budget of %d evaluations is spent" % self.budget
                    break
                if width > 1:
                    width //= 2
                    rejected.clear()
                    self.say("round %d: no step passes; width %d" % (self.round, width))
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
            rc2, rb2 = self.cache[(top, fresh)], self.cache[(best, fresh)]
            both = compare(joined(self.cache[(top, block)], rc2), joined(rb, rb2), DECIDE)
            kept = sum(rc2["err"]) < sum(rb2["err"]) and both["verdict"] == "a"
            self.say("round %d: %s %s (over blocks %d and %d, rate difference %s)" % (
                self.round, t.changes(top, best), "kept" if kept else "not kept", block, fresh,
                interval_text(both)))
            if kept:
                best, block = top, fresh
                self.best, self.best_block = best, block
                rejected.clear()
                self.history.append((self.used, mean(self.cache[(best, block)]["err"])))
            else:
                rejected.add(top)
        self.best = best
        self.history.append((self.used, self.history[-1][1]))
        self.say("stopped after %d evaluations: %s" % (self.used, self.stop))
        # Confirmation on fresh seeds, outside the budget.
        self.evaluate([(t.start, -1), (best, -1)], "final", best)
        return best


# ---------------------------------------------------------------- outputs

def rates(r):
    """The confirmation of one vector: its rate with the run-level interval
    and, secondary, the bit-level one."""
    k, n = sum(r["err"]), sum(r["decided"])
    main = stats.run_interval(r["err"], r["decided"])
    lo, hi = stats.bit_interval(k, n) if n > 0 else (None, None)
    return {"errors": k, "decided": n, "runs": len(r["err"]), "rate": main["rate"],
            "lo": main["lo"], "hi": main["hi"], "upper_only": main["upper_only"],
            "dispersion": main["dispersion"], "method": main["method"],
            "assumes": main["assumes"], "errors_per_run": r["err"],
            "decided_per_run": r["decided"], "func": sum(r["func"]),
            INDEPENDENT: {"lo": lo, "hi": hi, "method": stats.BIT_METHOD}}


def write_evaluations(task, search, outdir):
    t = task
    names = [t.name(n) for n in t.entries]
    lines = ["evaluation,phase,block,changed,%s,seeds,errors_per_run,errors,decided,"
             "func_per_run,func,redone" % ",".join(names)]
    for used, phase, block, x, best, r in search.log:
        changed = t.changes(x, best) if phase != "final" else t.changes(x, t.start)
        lines.append("%s,%s,%d,%s,%s,%s,%s,%d,%d,%s,%d,%d" % (
            used, phase, block, changed or "-", ",".join(map(str, x)),
            " ".join("%d:%d" % s for s in r["seeds"]), " ".join(map(str, r["err"])),
            sum(r["err"]), sum(r["decided"]), " ".join(map(str, r["func"])), sum(r["func"]),
            r["redone"]))
    files.write_atomic(os.path.join(outdir, "evaluations.csv"), "\n".join(lines) + "\n")


def write_outputs(task, search, outdir):
    t = task
    files.write_atomic(os.path.join(outdir, "best.json"),
                       json.dumps(t.description(search.best), indent=1) + "\n")
    best_files = t.best_files(search.best, os.path.join(outdir, "best"))
    write_evaluations(t, search, outdir)
    names = [t.name(n) for n in t.entries]
    start = search.cache[(t.start, -1)]
    best = search.cache[(search.best, -1)]
    c = compare(best, start)
    verdict = {"a": "best", "b": "start", "undecided": "undecided"}[c["verdict"]]
    summary = t.summary_head()
    summary.update({
        "evaluations": search.used, "budget": search.budget,
        "stopped": search.stop, "seeds_per_block": t.S, "seed": t.seed,
        "entries": {t.name(n): n for n in t.entries},
        "start": dict(zip(names, t.start)), "best": dict(zip(names, search.best)),
        "objective": "decoded errors after the last iteration, %s" % t.where,
        "decisions": "paired over runs on the same seeds, one-sided %g %%"
                     % (100 - (100 - 100 * DECIDE) / 2),
        "confirmation": {
            "seeds": t.C, "method": stats.METHOD, "confidence": CONFIRM,
            "start": rates(start), "best": rates(best),
            "comparison": {"of": "best - start", "diff": c["diff"], "lo": c["lo"],
                           "hi": c["hi"], "verdict": verdict,
                           "method": "paired over runs on the same seeds, Student t"}},
        "history": search.history,
    })
    files.write_atomic(os.path.join(outdir, "summary.json"), json.dumps(summary, indent=1) + "\n")
    plotted = plot(search, outdir, t)
    return summary, plotted, best_files


def plot(search, outdir, t):
    import shutil
    if not shutil.which("gnuplot"):
        sys.stderr.write("%s: gnuplot is missing (apt-get install gnuplot-nox): no plot\n" % PROG)
        return False
    dat = os.path.join(outdir, "tune.dat")
    lines = ["# evaluations best_errors_per_run"]
    lines += ["%d %.6g" % (used, v) for used, v in search.history]
    lines += ["", "", "# evaluation candidate_errors_per_run"]
    lines += ["%d %.6g" % (used, mean(r["err"])) for used, phase, block, x, best, r in search.log
              if phase in ("screen", "confirm")]
    files.write_atomic(dat, "\n".join(lines) + "\n")
    final = [(mean(search.cache[(x, -1)]["err"]), what) for x, what in
             ((t.start, "start"), (search.best, "best"))]
    last = max(search.history[-1][0], 1)
    colour = {"start": "red", "best": "dark-green"}
    script = ["set arrow from 0,%g to %d,%g nohead dt 2 lw 1.5 lc rgb '%s'"
              % (v, last, v, colour[what]) for v, what in final]
    script += ["set label %s at %g,%g offset 0,0.7 right tc rgb '%s'"
               % (plots.gp_quote("%s on %d fresh seeds: %.1f" % (what, t.C, v)), last * 0.98, v,
                  colour[what]) for v, what in final]
    script += [
        "set grid", "set key top right",
        "set xlabel 'evaluations (a vector on a block of %d seeds)'" % t.S,
        "set ylabel 'decoded errors per run, %s (mean of the block)'" % t.where,
        "set xrange [0:%d]" % last,
        "set title %s" % plots.gp_quote("%s: decoded errors, %s, %d steps a run"
                                        % (t.program, t.where, t.ndkdd)),
        "set yrange [0:*]",
        "plot %s index 1 using 1:2 with points pt 7 ps 0.5 lc rgb 'gray60' title 'candidates', "
        "\\" % plots.gp_quote(dat),
        "     %s index 0 using 1:2 with steps lw 2 lc rgb 'blue' title 'best'"
        % plots.gp_quote(dat)]
    fault = plots.run_gnuplot("\n".join(script), os.path.join(outdir, "tune"), "900,560")
    if fault is not None:
        sys.stderr.write("%s: gnuplot failed: %s\n" % (PROG, fault))
        return False
    return True


def fmt(r):
    bound = "below %.3e" % r["hi"] if r["upper_only"] else "[%.3e, %.3e]" % (r["lo"], r["hi"])
    return "%d errors in %d, %.3e %s" % (r["errors"], r["decided"], r["rate"] or 0, bound)


VERDICTS = {"best": "the best is better", "start": "the start is better",
            "undecided": "undecided (the interval holds 0)"}


# ---------------------------------------------------------------- main

class ArgumentParser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        raise InputError(message)


def parse(argv):
    ap = ArgumentParser(prog="mtdtune.py", description=__doc__,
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
    ap.add_argument("--channel", choices=CHANNELS, default=None,
                    help="tilmar's channel, as the description's key \"channel\" (default: "
                         "its standard channel)")
    args = ap.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        raise InputError("--workers must be 1 or more")
    if args.evaluations < 1:
        raise InputError("--evaluations must be 1 or more")
    check.check_int("--seed", args.seed, 0, 10 ** 18)
    check_counts(args.seeds, args.confirm_seeds)
    return args


def load_task(args):
    """The task of the description, checked whole; InputError "PATH: ..."."""
    path = args.description
    try:
        desc = files.load_json_strict(path, "description")
        if isinstance(desc, dict) and desc.get("program") == "bexlo":
            task = BexloTask(desc, args.threshold, args.seeds, args.confirm_seeds, args.seed,
                             args.channel)
        else:
            task = Task(desc, args.threshold, args.seeds, args.confirm_seeds, args.seed,
                        args.channel)
        span = seeds.SPACE - 2 * abs(task.vartotssc)
        if task.runs_needed(args.evaluations) > span:
            raise InputError("the search may need %d runs, more than the %d distinct seeds "
                             "of the generators (key: --seed %d)"
                             % (task.runs_needed(args.evaluations), span, args.seed))
    except errors.InputError as e:
        text = str(e)
        raise InputError(text if text.startswith(path + ":") else "%s: %s" % (path, text))
    return task


def main(argv):
    args = parse(argv)
    comm = engines.mpi_world()
    rank = comm.Get_rank() if comm is not None else 0
    error = task = exe = None
    if rank == 0:
        try:
            task = load_task(args)
            exe = sweepmod.find_program(task.program, args.build)
        except errors.ToolError as e:
            error = e
    if comm is None:
        if error is not None:
            raise error
        return tune(args, task, exe, None)
    program = task.program if task is not None else None
    error_text, program = comm.bcast((str(error) if error else None, program), root=0)
    if error_text is not None:
        if rank == 0:
            raise error
        return error.status if error is not None else 2
    if rank != 0:
        try:
            exe = sweepmod.find_program(program, args.build)
        except errors.ToolError as e:
            sys.stderr.write("%s: rank %d: %s\n" % (PROG, rank, e))
            comm.Abort(2)
        mpi_worker_loop(comm, os.path.abspath(args.outdir), exe)
        return 0
    return tune(args, task, exe, comm)


def tune(args, task, exe, comm):
    outdir = os.path.abspath(args.outdir)
    try:
        lock = files.OutdirLock(outdir, PROG)
    except errors.ToolError:
        if comm is not None:
            Engine(task, outdir, exe, 0, comm).end()    # the other ranks end too
        raise
    try:
        return tune_locked(args, task, exe, comm, outdir)
    finally:
        lock.release()


def say(text):
    sys.stderr.write("%s: %s\n" % (PROG, text))
    sys.stderr.flush()


def tune_locked(args, task, exe, comm, outdir):
    workers = comm.Get_size() - 1 if comm is not None else engines.default_workers(args.workers)
    engine = Engine(task, outdir, exe, workers, comm)
    print("%s: %d variable entries (%s), start at %s; %s; %s" % (
        PROG, len(task.entries), " ".join(task.name(n) for n in task.entries),
        task.name(task.inm), task.where,
        " ".join("%s=%d" % kv for kv in sorted(task.run_params.items()))))
    sys.stdout.flush()
    say("budget %d evaluations of %d runs, %s; %s" % (
        args.evaluations, task.S, "%d ranks" % workers if comm is not None
        else "%d worker%s" % (workers, "" if workers == 1 else "s"), task.where))
    search = Search(task, engine, args.evaluations, say)
    search.on_batch = lambda: write_evaluations(task, search, outdir)
    try:
        with procs.install_signals(engine.children):
            try:
                search.run()
            finally:
                engine.end()
            summary, plotted, best_files = write_outputs(task, search, outdir)
    except errors.Interrupted as e:
        engine.children.stop_all()
        if search.log:
            try:
                write_evaluations(task, search, outdir)
            except errors.ToolError:
                pass
        done = sum(1 for row in search.log if row[2] >= 0)
        say("interrupted by %s; %s holds the %d complete evaluation%s of the budget %d; the "
            "same command resumes the search" % (
                signal.Signals(e.signum).name, os.path.join(args.outdir, "evaluations.csv"),
                done, "" if done == 1 else "s", args.evaluations))
        if comm is not None:
            comm.Abort(e.status)
        return e.status
    except errors.RunFailed as e:
        raise errors.RunFailed("a run failed: %s" % e)
    c = summary["confirmation"]
    print("stopped after %d evaluations: %s" % (search.used, search.stop))
    print("start: %s" % task.values_text(task.start))
    print("best:  %s" % task.values_text(search.best))
    print("confirmation on %d fresh seeds, %s (decoded errors after the last iteration; "
          "95 %% intervals over runs, %s):" % (task.C, task.where, stats.METHOD))
    print("  start %s" % fmt(c["start"]))
    print("  best  %s" % fmt(c["best"]))
    comp = c["comparison"]
    print("  best - start, paired on the same seeds: %s: %s"
          % (interval_text(comp), VERDICTS[comp["verdict"]]))
    written = ["best.json"] + ["best/" + b for b in best_files] + \
        ["evaluations.csv", "summary.json"] + (["tune.png", "tune.svg"] if plotted else [])
    print("wrote " + ", ".join(os.path.join(args.outdir, w) for w in written))
    return 0


def run(argv):
    return errors.main_guard(PROG, main, argv)
