#!/usr/bin/python3
"""Error-rate curves with confidence intervals: runs bexlo or tilmar over a
plan of points, on the cores of one machine or the ranks of an MPI job, and
writes tables and plots.

    mtdsweep.py PLAN.json OUTDIR [--workers N] [--build BUILD]
    mpirun -n N mtdsweep.py PLAN.json OUTDIR [--build BUILD]

The plan (JSON object):
  "program"     "bexlo" or "tilmar" (required)
  "seed"        integer (default 1): the seeds of every run derive from it
  "title"       title of the plot
  "base"        bexlo: the options of bexlo_params.py by name (code, rti,
                infind, ndkdd, iterat, nk, nr, nnmod, poly, threshold,
                own_weight, lim88, kpr40; poly a list of [I, R, D1, D2, ...]);
                tilmar: a description as tilmar_params.py takes it
  bexlo only:
  "AN"          list of AN values (Es/N0 per channel symbol, dB), a point each
  "min_errors"  a point stops once its runs 0..k have seen at least this many
                decoded errors after the last iteration (default 100)
  "max_runs"    ... or after this many runs (default 100)
  tilmar only:
  "variants"    list of objects, a point each: keys of the description that
                replace the base's ("params" entries are merged one by one),
                and an optional "label"
  "seeds"       runs (seeds) per point (default 1)

Run j of point i works in OUTDIR/runs/<iii>/<jjjj>/ with its parameter files
(written by bexlo_params.py or tilmar_params.py), the program's outputs, the
console output console.txt and, once the run has finished and its outputs
were read, result.json.  Its seeds (kst: noise, kst1: information) are
    kst  = 1 + int(sha256("<seed>:<i>:<j>:kst")[:16], 16) mod 2097151
    kst1 = 1 + int(sha256("<seed>:<i>:<j>:kst1")[:16], 16) mod 2096151
so the same plan gives the same runs whatever engine runs them.  A run whose
folder holds a result.json of the same set-up is not run again (resume).

The results (OUTDIR/results.csv, results.json) give one row per point,
decoder iteration (and, for tilmar, pass threshold), with the 95 %
Clopper-Pearson interval of the error rate; the plots are OUTDIR/curve.png
and curve.svg (gnuplot).  Exit status: 0 done, 1 a run failed, 2 a refused
plan or command line, 130 interrupted.
"""

import argparse
import concurrent.futures
import copy
import hashlib
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mtdplot     # noqa: E402
import mtdresults  # noqa: E402
import mtdstats    # noqa: E402

PROG = "mtdsweep"

COMMON_KEYS = {"program": str, "seed": int, "title": str, "base": dict}
PLAN_KEYS = {
    "bexlo": dict(COMMON_KEYS, AN=list, min_errors=int, max_runs=int),
    "tilmar": dict(COMMON_KEYS, variants=list, seeds=int),
}
BEXLO_BASE = {"code": int, "rti": int, "infind": int, "ndkdd": int, "iterat": int,
              "nk": int, "nr": int, "nnmod": int, "poly": list, "threshold": int,
              "own_weight": int, "lim88": int, "kpr40": int}
BEXLO_DEFAULTS = {"iterat": 10, "nk": 1, "nr": 1, "nnmod": 2}   # those of bexlo_params.py
SEEDED = ("kst", "kst1")


class PlanError(Exception):
    pass


class RunError(Exception):
    pass


def type_name(t):
    return {int: "an integer", str: "a string", dict: "an object", list: "a list",
            float: "a number"}[t]


def check_type(key, value, t):
    ok = isinstance(value, t) and not (t is int and isinstance(value, bool))
    if not ok:
        raise PlanError('"%s" must be %s, not %s' % (key, type_name(t), json.dumps(value)))


def unknown(key, valid):
    return PlanError('unknown key "%s" (valid keys: %s)' % (key, ", ".join(sorted(valid))))


# ---------------------------------------------------------------- the plan

def derive_seeds(seed, i, j):
    def h(what, modulus):
        d = hashlib.sha256(("%d:%d:%d:%s" % (seed, i, j, what)).encode()).hexdigest()
        return 1 + int(d[:16], 16) % modulus
    # Nonzero in the low 21 bits, the generators' state; tilmar's kst1 grows
    # by vartotssc per simulation run, hence the smaller range.
    return h("kst", 2097151), h("kst1", 2096151)


def load_json_object(path, error_cls, name):
    """The JSON object of the file PATH; raises error_cls naming the fault
    (NAME: what the object is, for the message)."""
    try:
        with open(path, encoding="utf-8") as f:
            obj = json.load(f)
    except OSError as e:
        raise error_cls("cannot read it: %s" % (e.strerror or e))
    except ValueError as e:
        raise error_cls("not JSON: %s" % e)
    if not isinstance(obj, dict):
        raise error_cls("%s must be a JSON object" % name)
    return obj


class Plan:
    def __init__(self, path, plan=None):
        """The plan of the file PATH, or PLAN (a dict) when given."""
        if plan is None:
            plan = load_json_object(path, PlanError, "the plan")
        if "program" not in plan:
            raise PlanError('the key "program" is missing ("bexlo" or "tilmar")')
        program = plan["program"]
        if program not in PLAN_KEYS:
            raise PlanError('"program" must be "bexlo" or "tilmar", not %s' % json.dumps(program))
        keys = PLAN_KEYS[program]
        for key, value in plan.items():
            if key not in keys:
                raise unknown(key, keys)
            check_type(key, value, keys[key])
        self.raw = plan
        self.program = program
        self.seed = plan.get("seed", 1)
        self.title = plan.get("title")
        if "base" not in plan:
            raise PlanError('the key "base" is missing')
        self.base = plan["base"]
        for key in SEEDED:
            if key in self.base or key in self.base.get("params", {}):
                raise PlanError('"base": "%s" is set by the sweep from "seed"' % key)
        if program == "bexlo":
            self.init_bexlo(plan)
        else:
            self.init_tilmar(plan)

    def init_bexlo(self, plan):
        for key, value in self.base.items():
            if key in ("an", "AN"):
                raise PlanError('"base": "%s" varies: give it in the list "AN"' % key)
            if key not in BEXLO_BASE:
                raise PlanError('"base": ' + str(unknown(key, BEXLO_BASE)))
            check_type("base." + key, value, BEXLO_BASE[key])
        for n, poly in enumerate(self.base.get("poly", [])):
            if not isinstance(poly, list) or not poly or \
                    not all(isinstance(v, int) and not isinstance(v, bool) for v in poly):
                raise PlanError('"base.poly"[%d] must be a list of integers [I, R, D1, ...]' % n)
        if "AN" not in plan:
            raise PlanError('the key "AN" is missing (a list of AN values in dB)')
        if not plan["AN"]:
            raise PlanError('"AN" is an empty list')
        for n, an in enumerate(plan["AN"]):
            if isinstance(an, bool) or not isinstance(an, (int, float)) or \
                    not math.isfinite(an) or not -1000 <= an <= 1000:
                raise PlanError('"AN"[%d] must be a number in -1000..1000, not %s'
                                % (n, json.dumps(an)))
        self.an = [float(a) for a in plan["AN"]]
        self.min_errors = plan.get("min_errors", 100)
        self.max_runs = plan.get("max_runs", 100)
        for key in ("min_errors", "max_runs"):
            if getattr(self, key) < 1:
                raise PlanError('"%s" must be 1 or more' % key)
        opt = dict(BEXLO_DEFAULTS, **self.base)
        self.iterat, self.nk, self.nr, self.nnmod = opt["iterat"], opt["nk"], opt["nr"], opt["nnmod"]
        if self.iterat < 1:
            raise PlanError('"base.iterat" must be 1 or more for a curve')
        self.rate = self.nk / (self.nk + self.nr)
        self.points = len(self.an)
        self.runs_per_point = self.max_runs
        self.labels = ["AN=%g" % a for a in self.an]

    def init_tilmar(self, plan):
        if "variants" not in plan:
            raise PlanError('the key "variants" is missing (a list of objects, a point each)')
        if not plan["variants"]:
            raise PlanError('"variants" is an empty list')
        for n, v in enumerate(plan["variants"]):
            if not isinstance(v, dict):
                raise PlanError('"variants"[%d] must be an object, not %s' % (n, json.dumps(v)))
            if "label" in v and not isinstance(v["label"], str):
                raise PlanError('"variants"[%d].label must be a string' % n)
            if "params" in v and not isinstance(v["params"], dict):
                raise PlanError('"variants"[%d].params must be an object' % n)
            for key in SEEDED:
                if key in v.get("params", {}):
                    raise PlanError('"variants"[%d]: "%s" is set by the sweep from "seed"' % (n, key))
        if "params" in self.base and not isinstance(self.base["params"], dict):
            raise PlanError('"base.params" must be an object')
        self.variants = plan["variants"]
        self.seeds = plan.get("seeds", 1)
        if self.seeds < 1:
            raise PlanError('"seeds" must be 1 or more')
        self.points = len(self.variants)
        self.runs_per_point = self.seeds
        self.labels = [v.get("label", "variant %d" % n) for n, v in enumerate(self.variants)]

    def description(self, i):
        desc = copy.deepcopy(self.base)
        for key, value in self.variants[i].items():
            if key == "label":
                continue
            if key == "params":
                desc.setdefault("params", {}).update(value)
            else:
                desc[key] = copy.deepcopy(value)
        return desc

    def setup(self, i, j):
        """What makes run j of point i: the parameter tool's input."""
        kst, kst1 = derive_seeds(self.seed, i, j)
        if self.program == "bexlo":
            args = ["--out", "bexlod.c", "--kst", str(kst), "--kst1", str(kst1),
                    "--an", repr(self.an[i])]
            for key in sorted(self.base):
                if key == "poly":
                    for poly in self.base["poly"]:
                        args += ["--poly"] + [str(v) for v in poly]
                else:
                    args += ["--" + key.replace("_", "-"), str(self.base[key])]
            return {"program": "bexlo", "bexlo_params": args}
        desc = self.description(i)
        desc.setdefault("params", {}).update(kst=kst, kst1=kst1)
        return {"program": "tilmar", "tilmar_params": desc}


def setup_key(setup):
    return hashlib.sha256(json.dumps(setup, sort_keys=True).encode()).hexdigest()


def write_params(setup, folder):
    """Writes the run's parameter files with the tool, as a user would."""
    if setup["program"] == "bexlo":
        cmd = [sys.executable, os.path.join(HERE, "bexlo_params.py")] + setup["bexlo_params"]
    else:
        with open(os.path.join(folder, "description.json"), "w") as f:
            json.dump(setup["tilmar_params"], f, indent=1, sort_keys=True)
            f.write("\n")
        cmd = [sys.executable, os.path.join(HERE, "tilmar_params.py"), "description.json", "."]
    r = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if r.returncode != 0:
        raise RunError(r.stderr.strip() or "the parameter tool failed (status %d)" % r.returncode)


def find_program(name, build):
    if build is not None:
        path = os.path.join(build, name, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.abspath(path)
        raise PlanError('"program": %s is not built in %s (no %s)' % (name, build, path))
    beside = os.path.join(HERE, name)
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which(name)
    if found:
        return os.path.abspath(found)
    raise PlanError('"program": %s is not found on PATH (build it and give --build BUILD, '
                    'or install it)' % name)


def validate(plan):
    """Writes the parameter files of every point once in a scratch folder, so
    the tools' own checks refuse a bad plan before anything runs."""
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(plan.points):
            try:
                write_params(plan.setup(i, 0), tmp)
            except RunError as e:
                where = '"base"' if plan.program == "bexlo" else '"variants"[%d] with "base"' % i
                raise PlanError("%s: the parameter tool refuses it: %s" % (where, e))


# ---------------------------------------------------------------- one run

class Runner:
    """Runs single runs and keeps the child processes it started, so that an
    interrupt can stop exactly those."""

    def __init__(self, plan, outdir, exe):
        self.plan, self.outdir, self.exe = plan, outdir, exe
        self.children = set()
        self.lock = threading.Lock()
        self.stopping = False

    def folder(self, i, j):
        return os.path.join(self.outdir, "runs", "%03d" % i, "%04d" % j)

    def cached(self, i, j):
        path = os.path.join(self.folder(i, j), "result.json")
        try:
            with open(path) as f:
                res = json.load(f)
        except (OSError, ValueError):
            return None
        if res.get("key") != setup_key(self.plan.setup(i, j)):
            return None
        return res

    def run(self, i, j):
        setup = self.plan.setup(i, j)
        folder = self.folder(i, j)
        os.makedirs(folder, exist_ok=True)
        try:
            os.unlink(os.path.join(folder, "result.json"))
        except FileNotFoundError:
            pass
        self.write_params(setup, folder)
        start = time.monotonic()
        with open(os.path.join(folder, "console.txt"), "wb") as out, \
                open(os.path.join(folder, "stderr.txt"), "wb") as err:
            with self.lock:
                if self.stopping:
                    raise RunError("stopped")
                proc = subprocess.Popen([self.exe], cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err)
                self.children.add(proc)
            try:
                status = proc.wait()
            finally:
                with self.lock:
                    self.children.discard(proc)
        seconds = time.monotonic() - start
        if status != 0:
            with open(os.path.join(folder, "stderr.txt"), errors="replace") as f:
                msg = f.read().strip()
            raise RunError("%s: %s exited with status %d%s" % (folder, setup["program"], status,
                                                                ": " + msg if msg else ""))
        try:
            res = summarise(setup["program"], folder)
        except mtdresults.ResultError as e:
            raise RunError(str(e))
        res.update(key=setup_key(setup), point=i, run=j, seconds=round(seconds, 3))
        res = self.finish(folder, res)
        write_result(folder, res)
        return res

    def write_params(self, setup, folder):
        write_params(setup, folder)

    def finish(self, folder, res):
        """The result as result.json keeps it, written once and whole (a run
        that has one is not run again); may raise RunError."""
        return res

    def stop(self):
        with self.lock:
            self.stopping = True
            for proc in list(self.children):
                try:
                    proc.send_signal(signal.SIGTERM)
                except OSError:
                    pass


def write_result(folder, res):
    path = os.path.join(folder, "result.json")
    tmp = "%s.%d.%d.tmp" % (path, os.getpid(), threading.get_ident())
    with open(tmp, "w") as f:
        json.dump(res, f, sort_keys=True)
        f.write("\n")
    os.replace(tmp, path)


def summarise(program, folder):
    if program == "bexlo":
        r = mtdresults.read_bexlo(folder)
        return {k: r[k] for k in ("info", "channel_errors", "errors", "iterat", "nk", "nr",
                                  "ndkdd", "AN", "capacity16")}
    passes = mtdresults.read_tilmar(folder)
    return {"passes": [{k: p[k] for k in ("nnpp", "info", "channel_errors", "decided", "errors")}
                       for p in passes]}


def last_errors(res):
    if "errors" in res:
        return res["errors"][-1] if res["errors"] else 0
    return sum(p["errors"][-1] for p in res["passes"] if p["errors"])


# ---------------------------------------------------------------- scheduling

class Scheduler:
    """Hands out runs point by point in run order; a point is settled at the
    first run k at which runs 0..k reach min_errors (bexlo) or at its last
    allowed run."""

    def __init__(self, plan):
        self.plan = plan
        self.limit = plan.runs_per_point
        self.min_errors = plan.min_errors if plan.program == "bexlo" else None
        self.done = [dict() for _ in range(plan.points)]
        self.inflight = [set() for _ in range(plan.points)]
        self.next = [0] * plan.points
        self.ran = 0

    def add(self, i, j, res):
        self.done[i][j] = res
        self.inflight[i].discard(j)

    def settled_at(self, i):
        total = 0
        for j in range(self.limit):
            if j not in self.done[i]:
                return None
            total += last_errors(self.done[i][j])
            if self.min_errors is not None and total >= self.min_errors:
                return j
        return self.limit - 1

    def prefix_errors(self, i):
        total, j = 0, 0
        while j in self.done[i]:
            total += last_errors(self.done[i][j])
            j += 1
        return total, j

    def next_task(self):
        best = None
        for i in range(self.plan.points):
            while self.next[i] < self.limit and self.next[i] in self.done[i]:
                self.next[i] += 1
            if self.next[i] >= self.limit or self.settled_at(i) is not None:
                continue
            if self.min_errors is not None and self.inflight[i]:
                errs = [last_errors(r) for r in self.done[i].values()]
                if errs:
                    expected = sum(errs) + len(self.inflight[i]) * sum(errs) / len(errs)
                    if expected >= self.min_errors:
                        continue
            if best is None or len(self.inflight[i]) < len(self.inflight[best]):
                best = i
        if best is None:
            return None
        j = self.next[best]
        self.next[best] += 1
        self.inflight[best].add(j)
        return best, j

    def counted(self, i):
        k = self.settled_at(i)
        return [self.done[i][j] for j in range(k + 1)]


class Progress:
    def __init__(self, sched, workers):
        self.sched, self.workers = sched, workers
        self.on = sys.stderr.isatty()
        self.start = time.monotonic()
        self.last = 0.0

    def show(self, force=False):
        if not self.on:
            return
        now = time.monotonic()
        if not force and now - self.last < 0.25:
            return
        self.last = now
        s = self.sched
        settled = [s.settled_at(i) is not None for i in range(s.plan.points)]
        done = sum(len(d) for d in s.done)
        running = sum(len(x) for x in s.inflight)
        secs = [r.get("seconds", 0) for d in s.done for r in d.values()]
        left_runs = 0
        text = ""
        for i in range(s.plan.points):
            if settled[i]:
                continue
            errs, n = s.prefix_errors(i)
            if not text:
                text = ", point %d: %d runs" % (i, n)
                if s.min_errors is not None:
                    text += ", %d/%d errors" % (errs, s.min_errors)
            if s.min_errors is not None and n and errs:
                need = math.ceil((s.min_errors - errs) / (errs / n))
                left_runs += min(max(need, 1), s.limit - n)
            else:
                left_runs += s.limit - n
        line = "%s: points %d/%d done, runs %d done, %d running%s, %s" % (
            PROG, sum(settled), len(settled), done, running, text, clock(now - self.start))
        if secs and left_runs:
            line += ", about %s left" % clock(sum(secs) / len(secs) * left_runs / self.workers)
        sys.stderr.write("\r\x1b[K" + line[:200])
        sys.stderr.flush()

    def end(self):
        if self.on:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()


def clock(seconds):
    seconds = int(seconds)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def preload(sched, runner):
    for i in range(sched.plan.points):
        for j in range(sched.limit):
            res = runner.cached(i, j)
            if res is not None:
                sched.add(i, j, res)


def log_run(outdir, i, j, res):
    with open(os.path.join(outdir, "sweep.log"), "a") as f:
        f.write("ran point %d run %d: %d errors after the last iteration, %.3f s\n"
                % (i, j, last_errors(res), res.get("seconds", 0)))


def local_engine(plan, outdir, runner, workers):
    sched = Scheduler(plan)
    preload(sched, runner)
    progress = Progress(sched, workers)
    failure = None
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    futures = {}
    try:
        while True:
            while failure is None and len(futures) < workers:
                task = sched.next_task()
                if task is None:
                    break
                futures[pool.submit(runner.run, *task)] = task
            if not futures:
                break
            progress.show()
            finished, _ = concurrent.futures.wait(
                futures, timeout=0.25, return_when=concurrent.futures.FIRST_COMPLETED)
            for fut in finished:
                i, j = futures.pop(fut)
                try:
                    res = fut.result()
                except RunError as e:
                    sched.inflight[i].discard(j)
                    failure = failure or str(e)
                    continue
                sched.add(i, j, res)
                log_run(outdir, i, j, res)
    except KeyboardInterrupt:
        runner.stop()
        pool.shutdown(wait=True)
        progress.end()
        sys.stderr.write("%s: interrupted; the finished runs are kept, the same command "
                         "finishes the sweep\n" % PROG)
        sys.exit(130)
    pool.shutdown(wait=True)
    progress.show(force=True)
    progress.end()
    if failure:
        raise RunError(failure)
    return sched


def mpi_engine(plan, outdir, runner, comm):
    from mpi4py import MPI
    size = comm.Get_size()
    sched = Scheduler(plan)
    preload(sched, runner)
    progress = Progress(sched, size - 1)
    idle = list(range(1, size))
    busy = {}
    failure = None
    status = MPI.Status()
    try:
        while True:
            while failure is None and idle:
                task = sched.next_task()
                if task is None:
                    break
                rank = idle.pop(0)
                comm.send(("run",) + task, dest=rank, tag=1)
                busy[rank] = task
            if not busy:
                break
            progress.show()
            if not comm.Iprobe(source=MPI.ANY_SOURCE, tag=2, status=status):
                time.sleep(0.05)
                continue
            i, j, res, err = comm.recv(source=MPI.ANY_SOURCE, tag=2, status=status)
            rank = status.Get_source()
            busy.pop(rank, None)
            idle.append(rank)
            if err is not None:
                sched.inflight[i].discard(j)
                failure = failure or err
                continue
            # The rank may not share OUTDIR: keep the result here as well.
            folder = runner.folder(i, j)
            os.makedirs(folder, exist_ok=True)
            write_result(folder, res)
            sched.add(i, j, res)
            log_run(outdir, i, j, res)
    except KeyboardInterrupt:
        progress.end()
        sys.stderr.write("%s: interrupted; the finished runs are kept, the same command "
                         "finishes the sweep\n" % PROG)
        comm.Abort(130)
    for rank in range(1, size):
        comm.send(("stop",), dest=rank, tag=1)
    progress.show(force=True)
    progress.end()
    if failure:
        raise RunError(failure)
    return sched


def mpi_worker(runner, comm):
    try:
        while True:
            msg = comm.recv(source=0, tag=1)
            if msg[0] == "stop":
                return
            _, i, j = msg
            try:
                comm.send((i, j, runner.run(i, j), None), dest=0, tag=2)
            except RunError as e:
                comm.send((i, j, None, str(e)), dest=0, tag=2)
    except KeyboardInterrupt:
        runner.stop()
        os._exit(130)


def mpi_world():
    """The MPI communicator when started by mpirun/mpiexec/srun with more
    than one rank, else None."""
    markers = ("OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK", "PMI_RANK", "MPI_LOCALNRANKS")
    if not any(m in os.environ for m in markers):
        return None
    try:
        from mpi4py import MPI
    except ImportError:
        sys.stderr.write("%s: started under MPI, but %s cannot import mpi4py (install Debian's "
                         "python3-mpi4py and start the tool with /usr/bin/python3)\n"
                         % (PROG, sys.executable))
        sys.exit(2)
    comm = MPI.COMM_WORLD
    return comm if comm.Get_size() > 1 else None


# ---------------------------------------------------------------- tables

CSV_COLUMNS = ["program", "point", "label", "AN_dB", "EbN0_dB", "threshold", "iteration",
               "runs", "information", "decided", "errors", "error_rate",
               "ci95_low_clopper_pearson", "ci95_high_clopper_pearson",
               "channel_errors", "channel_error_rate"]


def fmt_rate(x):
    return "%.6e" % x


def table_rows(plan, sched):
    rows = []
    for i in range(plan.points):
        runs = sched.counted(i)
        if plan.program == "bexlo":
            info = sum(r["info"] for r in runs)
            chan = sum(r["channel_errors"] for r in runs)
            for t in range(plan.iterat):
                errs = sum(r["errors"][t] for r in runs)
                rows.append(row(plan, i, plan.an[i], None, t + 1, len(runs), info, info, errs, chan))
            continue
        order = []
        agg = {}
        for r in runs:
            for p in r["passes"]:
                if p["nnpp"] not in agg:
                    order.append(p["nnpp"])
                    agg[p["nnpp"]] = {"runs": 0, "info": 0, "chan": 0,
                                      "decided": [0] * len(p["errors"]),
                                      "errors": [0] * len(p["errors"])}
                a = agg[p["nnpp"]]
                a["runs"] += 1
                a["info"] += p["info"]
                a["chan"] += p["channel_errors"]
                for t in range(min(len(a["errors"]), len(p["errors"]))):
                    a["decided"][t] += p["decided"][t]
                    a["errors"][t] += p["errors"][t]
        for nnpp in order:
            a = agg[nnpp]
            for t in range(len(a["errors"])):
                rows.append(row(plan, i, None, nnpp, t + 1, a["runs"], a["info"], a["decided"][t],
                                a["errors"][t], a["chan"]))
    return rows


def row(plan, i, an, nnpp, iteration, runs, info, decided, errors, chan):
    rate = errors / decided if decided > 0 else None
    low, high = mtdstats.clopper_pearson(errors, decided) if decided > 0 and 0 <= errors <= decided \
        else (None, None)
    return {
        "program": plan.program, "point": i, "label": plan.labels[i],
        "AN_dB": an, "EbN0_dB": None if an is None else round(an - 10 * math.log10(plan.rate), 6),
        "threshold": None if nnpp is None else nnpp / 1000,
        "iteration": iteration, "runs": runs, "information": info, "decided": decided,
        "errors": errors, "error_rate": rate,
        "ci95_low_clopper_pearson": low, "ci95_high_clopper_pearson": high,
        "channel_errors": chan, "channel_error_rate": chan / info if info > 0 else None,
    }


def csv_cell(key, value):
    if value is None:
        return ""
    if key in ("error_rate", "ci95_low_clopper_pearson", "ci95_high_clopper_pearson",
               "channel_error_rate"):
        return fmt_rate(value)
    if isinstance(value, float):
        return "%g" % value if key != "EbN0_dB" else "%.4f" % value
    if isinstance(value, str):
        return '"' + value.replace('"', '""') + '"' if any(c in value for c in ',"\n') else value
    return str(value)


def write_tables(plan, sched, outdir):
    rows = table_rows(plan, sched)
    with open(os.path.join(outdir, "results.csv"), "w", newline="\n") as f:
        f.write(",".join(CSV_COLUMNS) + "\n")
        for r in rows:
            f.write(",".join(csv_cell(k, r[k]) for k in CSV_COLUMNS) + "\n")
    doc = {"program": plan.program, "plan": plan.raw, "interval": mtdstats.INTERVAL_NAME,
           "rows": rows}
    if plan.program == "bexlo":
        lim = mtdstats.capacity_limit(plan.rate, max(plan.nnmod, 0))
        doc["code_rate"] = plan.rate
        doc["capacity_limit"] = {
            "quantiser_variant": max(plan.nnmod, 0), "AN_dB": round(lim, 4),
            "EbN0_dB": round(lim - 10 * math.log10(plan.rate), 4)}
    with open(os.path.join(outdir, "results.json"), "w", newline="\n") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
    return rows, doc


# ---------------------------------------------------------------- plots

def plot(plan, rows, doc, outdir):
    if not shutil.which("gnuplot"):
        sys.stderr.write("%s: gnuplot is missing (apt-get install gnuplot-nox): no plot\n" % PROG)
        return False
    dat = os.path.join(outdir, "curve.dat")
    blocks = []
    if plan.program == "bexlo":
        last = plan.iterat
        wanted = [1, last] if last > 1 else [1]
        for it in wanted:
            blocks.append(("iteration %d" % it, [r for r in rows if r["iteration"] == it]))
        xcol = "EbN0_dB"
    else:
        last_it = {}
        for r in rows:
            last_it[(r["point"], r["threshold"])] = r
        for i in range(plan.points):
            blocks.append((plan.labels[i], [r for k, r in last_it.items() if k[0] == i]))
        xcol = "channel_error_rate"
    values = []
    kinds = [set() for _ in blocks]
    with open(dat, "w") as f:
        f.write("# x error_rate ci_low ci_high upper_bound(no error)\n")
        for n, (label, rs) in enumerate(blocks):
            if n:
                f.write("\n\n")
            f.write("# %s\n" % label)
            for r in rs:
                x = r[xcol]
                if x is None or x <= 0 or r["error_rate"] is None:
                    continue
                bound = r["errors"] == 0
                kinds[n].add(bound)
                f.write("%.6g %.6e %.6e %.6e %d\n" % (x, r["error_rate"], r["ci95_low_clopper_pearson"],
                                                      r["ci95_high_clopper_pearson"], int(bound)))
                values += [r["ci95_high_clopper_pearson"]]
                if not bound:
                    values.append(r["ci95_low_clopper_pearson"])
    positive = [v for v in values if v and v > 0]
    bottom = 10 ** math.floor(math.log10(min(positive) / 2)) if positive else 1e-9
    plots = []
    lines = ["set logscale y", "set format y '10^{%L}'", "set grid", "set key bottom left",
             "set yrange [%g:1]" % bottom]
    for n, (label, _) in enumerate(blocks):
        lt = n + 1
        if False in kinds[n]:
            plots.append("'%s' index %d using 1:($5==0?$2:1/0) with lines lt %d notitle"
                         % (dat, n, lt))
            plots.append("'%s' index %d using 1:($5==0?$2:1/0):3:4 with yerrorbars lt %d pt 7 "
                         "title %s" % (dat, n, lt, mtdplot.gp_quote(label + ", 95 % interval")))
        if True in kinds[n]:
            # No error seen: the interval's top, an upper bound, drawn as a
            # downward triangle.
            plots.append("'%s' index %d using 1:($5==1?$4:1/0) with points lt %d pt 11 ps 2 "
                         "title %s" % (dat, n, lt,
                                       mtdplot.gp_quote(label + ": no error, 95 % upper bound")))
    if plan.program == "bexlo":
        xs = [r["EbN0_dB"] for r in rows]
        lim = doc["capacity_limit"]["EbN0_dB"]
        xmin = math.floor(min(xs + [lim]) - 0.5)
        xmax = math.ceil(max(xs) + 0.5)
        lines += [
            "set xrange [%g:%g]" % (xmin, xmax),
            "set xlabel 'Eb/N0 (dB)  [AN - 10 log10(R), R = %d/%d]'" % (plan.nk, plan.nk + plan.nr),
            "set ylabel 'bit error rate'",
            "set title %s" % mtdplot.gp_quote(plan.title or "bexlo: bit error rate after the decoder"),
            "set arrow from %g, graph 0 to %g, graph 1 nohead lt 0 lw 2" % (lim, lim),
            "set samples 400",
        ]
        plots.append("0.5*erfc(sqrt(10**(x/10))) with lines lt rgb 'gray40' dt 2 "
                     "title 'uncoded BPSK'")
        plots.append("NaN with lines lt 0 lw 2 title %s"
                     % mtdplot.gp_quote("capacity limit of the 16-level channel at R = %.3g: %.2f dB"
                                % (plan.rate, lim)))
    else:
        lines += [
            "set logscale x", "set format x '10^{%L}'",
            "set xlabel 'channel error rate (measured)'",
            "set ylabel 'decoded error rate (last iteration)'",
            "set key top left",
            "set title %s" % mtdplot.gp_quote(plan.title
                                              or "tilmar: decoded against channel error rate"),
        ]
    if not plots:
        sys.stderr.write("%s: no point has a rate to plot: no plot\n" % PROG)
        return False
    script = "\n".join(lines) + "\nplot " + ", \\\n     ".join(plots) + "\n"
    return run_gnuplot(script, os.path.join(outdir, "curve"), "900,640", PROG)


def run_gnuplot(script, stem, size, prog):
    """Draws the gnuplot script as STEM.png and STEM.svg; False after a
    message on stderr when gnuplot fails or leaves a file unwritten."""
    fault = mtdplot.run_gnuplot(script, stem, size)
    if fault is not None:
        sys.stderr.write("%s: gnuplot failed: %s\n" % (prog, fault))
        return False
    return True


# ---------------------------------------------------------------- main

def default_workers(n):
    """N runs at a time when given, else one per core this process may use."""
    if n:
        return n
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def refuse(plan_path, msg):
    sys.stderr.write("%s: %s: %s\n" % (PROG, plan_path, msg))
    return 2


def main(argv):
    ap = argparse.ArgumentParser(prog="mtdsweep.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("plan", metavar="PLAN.json")
    ap.add_argument("outdir", metavar="OUTDIR")
    ap.add_argument("--workers", type=int, default=None,
                    help="runs at a time with the local engine (default: the cores)")
    ap.add_argument("--build", metavar="BUILD",
                    help="build folder holding BUILD/tilmar/tilmar and BUILD/bexlo/bexlo "
                         "(default: the programs on PATH)")
    args = ap.parse_args(argv)
    comm = mpi_world()
    rank = comm.Get_rank() if comm is not None else 0

    error = None
    plan = exe = None
    if rank == 0:
        try:
            if args.workers is not None and args.workers < 1:
                raise PlanError("--workers must be 1 or more")
            plan = Plan(args.plan)
            exe = find_program(plan.program, args.build)
            validate(plan)
        except PlanError as e:
            error = str(e)
    if comm is not None:
        error = comm.bcast(error, root=0)
    if error is not None:
        return refuse(args.plan, error) if rank == 0 else 2
    if comm is not None and rank != 0:
        try:
            plan = Plan(args.plan)
            exe = find_program(plan.program, args.build)
        except PlanError as e:
            # Another machine that sees another plan or no program.
            refuse(args.plan, "rank %d: %s" % (rank, e))
            comm.Abort(2)

    outdir = os.path.abspath(args.outdir)
    os.makedirs(os.path.join(outdir, "runs"), exist_ok=True)
    runner = Runner(plan, outdir, exe)
    if comm is not None and rank != 0:
        mpi_worker(runner, comm)
        return 0
    workers = default_workers(args.workers)
    try:
        if comm is not None:
            sched = mpi_engine(plan, outdir, runner, comm)
        else:
            sched = local_engine(plan, outdir, runner, workers)
    except RunError as e:
        sys.stderr.write("%s: a run failed: %s\n" % (PROG, e))
        return 1
    rows, doc = write_tables(plan, sched, outdir)
    plotted = plot(plan, rows, doc, outdir)
    for i in range(plan.points):
        last = [r for r in rows if r["point"] == i and r["iteration"] == max(
            x["iteration"] for x in rows if x["point"] == i)]
        for r in last[-1:]:
            print("point %d (%s): %d runs, %d errors in %d, rate %s [%s, %s]" % (
                i, plan.labels[i], r["runs"], r["errors"], r["decided"],
                "%.3e" % r["error_rate"] if r["error_rate"] is not None else "-",
                "%.3e" % r["ci95_low_clopper_pearson"] if r["error_rate"] is not None else "-",
                "%.3e" % r["ci95_high_clopper_pearson"] if r["error_rate"] is not None else "-"))
    written = ["results.csv", "results.json"] + (["curve.png", "curve.svg"] if plotted else [])
    print("wrote " + ", ".join(os.path.join(args.outdir, w) for w in written))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
