"""The sweep: error-rate curves with run-level intervals over the points of
a plan (variants x channel values), on the local or the MPI engine.

    mtdsweep.py PLAN.json OUTDIR [--workers N] [--build BUILD]
    mpirun -n N mtdsweep.py PLAN.json OUTDIR [--build BUILD]

The plan (a JSON object):
  "program"      "bexlo" or "tilmar" (required)
  "seed"         integer (default 1): the key of every run's seeds
  "title"        title of the plot
  "base"         the set-up every variant starts from: an object, or the name
                 of a JSON file (relative to the plan), e.g. a tuning's
                 best.json.  bexlo: the options of bexlo_params.py by name
                 (code, rti, infind, ndkdd, iterat, nk, nr, nnmod, poly as
                 [[I, R, D1, ...], ...], threshold, own_weight, lim88, kpr40)
                 and the lists decp, nmst, nwwb (at most 20 values each, over
                 the first entries of the lists bexlo_params.py derives);
                 tilmar: a description as tilmar_params.py takes it
  "variants"     list of objects, each with a "label" and the keys that
                 replace the base's ("params" merged entry by entry);
                 default: the base alone
  "AN" | "EbN0"  bexlo: the channel values in dB (EbN0 is converted with each
                 variant's rate: AN = EbN0 + 10 log10(nk/(nk+nr)))
  "P"            tilmar: the thresholds, per mille (1..260)
  "channel"      tilmar: "default" or "symmetric" (tilmar --channel=symmetric)
  "min_errors", "min_runs", "max_runs"
                 a point is run until its runs have seen min_errors decoded
                 errors (after the last iteration) and number at least
                 min_runs, or until max_runs runs (defaults 100, 10, 100)
  "iterations"   iterations drawn in the plot (default [1, "last"])
  "allow_coarse_channel"
                 bexlo: run AN values whose channel error probability is
                 below 1e-5 (bexlo draws it in millionths)

Points = variants x channel values.  Run j of point i works in
OUTDIR/runs/<iii>/<jjjj>/ with distinct seeds (mtd/seeds.py); results.csv
and results.json are rewritten each time a point completes (and on an
interrupt), the plot curve.png/curve.svg is drawn at the end.  Exit status:
0 done, 1 a run failed, 2 a refused plan, command line or OUTDIR, 128 +
the signal when interrupted (130 Ctrl-C).
"""

import argparse
import os
import shutil
import signal
import sys
import time

from mtd import engines, live, runs, tables
from mtd import plan as planmod
from mtd import errors, files, plots, procs

PROG = "mtdsweep"
TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class ArgumentParser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        raise errors.InputError(message)


def find_program(name, build):
    if build is not None:
        path = os.path.join(build, name, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.abspath(path)
        raise errors.InputError('"program": %s is not built in %s (no %s)' % (name, build, path))
    beside = os.path.join(TOOLS, name)
    if os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which(name)
    if found:
        return os.path.abspath(found)
    raise errors.InputError('"program": %s is not found on PATH (build it and give --build '
                            'BUILD, or install it)' % name)


def make_setup(plan):
    """The set-up of run j of point i."""
    def setup(i, j):
        pt = plan.points[i]
        kst, kst1 = plan.seeds.pair(plan.run_index(i, j))
        v = pt.variant.setup
        if plan.program == "bexlo":
            return {"program": "bexlo",
                    "bexlod.c": runs.bexlo_text(v["options"], v["poly"], v["lists"], pt.an,
                                                kst, kst1)}
        desc = dict(v["description"])
        params = dict(desc["params"])
        ndkdd, nk = pt.variant.ndkdd, pt.variant.nk
        if pt.P == 260:
            params.update(nnpp=260, nnppmin=1, nnppend=260, errlim=runs.NO_LIMIT)
        else:
            errlim = max(1000, 2 * pt.P * ndkdd * nk // 1000)
            params.update(nnpp=260, nnppmin=260 - pt.P, nnppend=pt.P, errlim=errlim)
        params.update(kst=kst, kst1=kst1)
        desc["params"] = params
        return {"program": "tilmar", "description": desc, "channel": plan.channel, "P": pt.P}
    return setup


def last_errors(res):
    return res["errors"][-1] if res["errors"] else 0


def parse(argv):
    ap = ArgumentParser(prog="mtdsweep.py", description=__doc__,
                        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("plan", metavar="PLAN.json")
    ap.add_argument("outdir", metavar="OUTDIR")
    ap.add_argument("--workers", type=int, default=None,
                    help="runs at a time with the local engine (default: the cores)")
    ap.add_argument("--build", metavar="BUILD",
                    help="build folder holding BUILD/tilmar/tilmar and BUILD/bexlo/bexlo "
                         "(default: the programs on PATH)")
    args = ap.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        raise errors.InputError("--workers must be 1 or more")
    return args


def load(args):
    """The plan and the program, or InputError naming the plan."""
    try:
        plan = planmod.Plan(args.plan)
    except errors.InputError as e:
        text = str(e)
        raise errors.InputError(text if text.startswith(args.plan + ":")
                                else "%s: %s" % (args.plan, text))
    exe = find_program(plan.program, args.build)
    return plan, exe


def main(argv):
    args = parse(argv)
    comm = engines.mpi_world()
    if comm is None:
        plan, exe = load(args)
        return sweep(args, plan, exe, None)
    rank = comm.Get_rank()
    error = plan = raw = None
    if rank == 0:
        try:
            plan, exe = load(args)
            raw = dict(plan.raw, base=plan.base)
        except errors.ToolError as e:
            error = e
    error_text, raw = comm.bcast((str(error) if error else None, raw), root=0)
    if error_text is not None:
        if rank == 0:
            raise error
        return 2
    if rank != 0:
        return worker(args, comm, raw)
    return sweep(args, plan, exe, comm)


def worker(args, comm, raw):
    try:
        plan = planmod.Plan(args.plan, raw)
        exe = find_program(plan.program, args.build)
    except errors.ToolError as e:
        sys.stderr.write("%s: rank %d: %s\n" % (PROG, comm.Get_rank(), e))
        comm.Abort(2)
    outdir = os.path.abspath(args.outdir)
    files.ensure_folder(os.path.join(outdir, "runs"))
    runner = runs.Runner(outdir, exe, make_setup(plan))

    def quiet_exit(signum, frame):
        # mpirun ends the ranks with SIGTERM; rank 0 speaks for the sweep.
        runner.stop()
        os._exit(128 + signum)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, quiet_exit)
    engines.mpi_worker(runner, comm)
    return 0


def sweep(args, plan, exe, comm):
    outdir = os.path.abspath(args.outdir)
    lock = files.OutdirLock(outdir, PROG)
    try:
        return sweep_locked(args, plan, exe, comm, outdir)
    finally:
        lock.release()


def sweep_locked(args, plan, exe, comm, outdir):
    files.ensure_folder(os.path.join(outdir, "runs"))
    runner = runs.Runner(outdir, exe, make_setup(plan))
    sched = engines.Scheduler(len(plan.points), plan.max_runs, plan.min_runs, plan.min_errors,
                              last_errors)
    engines.preload(sched, runner)
    workers = comm.Get_size() - 1 if comm is not None else engines.default_workers(args.workers)
    show = live.Live(PROG, plan, sched, workers)
    build = runner.build
    log_path = os.path.join(outdir, "sweep.log")
    shown = set()
    for i in range(len(plan.points)):
        if sched.is_settled(i):
            shown.add(i)
            show.point_done(i, tables.point_rows(plan, sched, i, build))

    def on_result(i, j, res, settled):
        files.append_text(log_path, "ran point %d run %d: %d errors after the last "
                          "iteration, %.3f s\n" % (i, j, last_errors(res), res.get("seconds", 0)))
        if settled and i not in shown:
            shown.add(i)
            rows = tables.write(plan, sched, outdir, build)
            show.point_done(i, [r for r in rows if r["point"] == i])

    def report_interrupt(e):
        show.end()
        done = sum(1 for i in range(len(plan.points)) if sched.is_settled(i))
        message = ("%s: interrupted by %s; %s holds the %d complete point%s of %d; "
                   "the same command finishes the sweep\n" % (
                       PROG, errors.signal_name(e.signum),
                       os.path.join(args.outdir, "results.csv"), done,
                       "" if done == 1 else "s", len(plan.points)))
        # Under mpirun the job ends soon after the signal: the message goes
        # first when the tables already hold the complete points (they are
        # written as each point completes).
        early = comm is not None and done > 0
        if early:
            sys.stderr.write(message)
            sys.stderr.flush()
        try:
            tables.write(plan, sched, outdir, build)
            if not early:
                sys.stderr.write(message)
        except errors.ToolError as t:
            sys.stderr.write("%s: interrupted by %s; %s\n" % (
                PROG, errors.signal_name(e.signum), t))
        sys.stderr.flush()
        runner.stop()

    try:
        with procs.install_signals(runner.children):
            try:
                if comm is not None:
                    engines.run_mpi(sched, runner, comm, on_result, show.tick)
                    engines.mpi_stop_workers(comm)
                else:
                    engines.run_local(sched, runner, workers, on_result, show.tick)
            except errors.Interrupted as e:
                # The tables and the message first: the programs have had
                # their SIGTERM and are waited for on leaving the block, and
                # under mpirun a rank that takes long is killed.
                report_interrupt(e)
                raise
    except errors.Interrupted as e:
        if comm is not None:
            # mpirun forwards a rank's output while the job runs: a moment
            # for the message to reach it before the job ends.
            time.sleep(0.5)
            comm.Abort(e.status)
        return e.status
    except errors.RunFailed:
        show.end()
        try:
            tables.write(plan, sched, outdir, build)
        except errors.ToolError as t:
            # The run's failure is the message; the tables' own comes first.
            sys.stderr.write("%s: %s\n" % (PROG, t))
        if comm is not None:
            engines.mpi_stop_workers(comm)
        raise
    show.end()
    rows = tables.write(plan, sched, outdir, build)
    written = ["results.csv", "results.json"]
    wanted = {v.label: plan.iterations_of(v) for v in plan.variants}
    keep = [r for r in rows if r["iteration"] in wanted[r["variant"]]]
    its = sorted({r["iteration"] for r in keep})
    quantiser = max(plan.variants[0].setup["options"]["nnmod"], 0) \
        if plan.program == "bexlo" else 0
    reason = plots.draw_curves(keep, os.path.join(outdir, "curve"), title=plan.title,
                               iterations=its, quantiser=quantiser)
    if reason is None:
        written += ["curve.png", "curve.svg"]
    else:
        sys.stderr.write("%s: no plot: %s\n" % (PROG, reason))
    print("wrote " + ", ".join(os.path.join(args.outdir, w) for w in written))
    return 0


def run(argv):
    return errors.main_guard(PROG, main, argv)
