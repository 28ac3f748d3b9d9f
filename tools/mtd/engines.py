"""The engines that make the runs of a plan, shared by the sweep and the
tuner: local worker threads, each waiting on one program at a time, or the
ranks of an MPI job (mpi4py), rank 0 handing out runs one at a time and
gathering the results.

The scheduler settles a point at the first run k at which its runs 0..k
have at least min_runs runs and min_errors decoded errors (errors_of), or
at max_runs: a point's result is always the same prefix of its runs,
whatever engine, worker count or order made them.  A run past k that was
already running stays in its folder and is not counted.
"""

import concurrent.futures
import math
import os
import sys
import time

from mtd import errors

RunFailed = errors.RunFailed


class Scheduler:
    def __init__(self, points, max_runs, min_runs=None, min_errors=None, errors_of=None):
        self.points, self.max_runs = points, max_runs
        self.min_runs = max_runs if min_runs is None else min_runs
        self.min_errors = min_errors
        self.errors_of = errors_of or (lambda res: 0)
        self.done = [dict() for _ in range(points)]
        self.inflight = [set() for _ in range(points)]
        self.next = [0] * points
        self.settled = [None] * points

    def add(self, i, j, res):
        self.done[i][j] = res
        self.inflight[i].discard(j)
        if self.settled[i] is None:
            self.settled[i] = self.settled_at(i)
        return self.settled[i] is not None

    def drop(self, i, j):
        self.inflight[i].discard(j)

    def prefix(self, i):
        """(errors, runs) of the unbroken prefix of point i's finished runs."""
        total, j = 0, 0
        while j in self.done[i]:
            total += self.errors_of(self.done[i][j])
            j += 1
        return total, j

    def settled_at(self, i):
        total = 0
        for j in range(self.max_runs):
            if j not in self.done[i]:
                return None
            total += self.errors_of(self.done[i][j])
            if j + 1 >= self.min_runs and self.min_errors is not None and \
                    total >= self.min_errors:
                return j
        return self.max_runs - 1

    def is_settled(self, i):
        return self.settled[i] is not None

    def counted(self, i):
        """The runs a point's result is made of: the settled prefix, or, for
        an open point, the unbroken prefix so far."""
        k = self.settled[i]
        n = k + 1 if k is not None else self.prefix(i)[1]
        return [self.done[i][j] for j in range(n)]

    def next_task(self):
        best = None
        for i in range(self.points):
            if self.settled[i] is not None:
                continue
            while self.next[i] < self.max_runs and self.next[i] in self.done[i]:
                self.next[i] += 1
            if self.next[i] >= self.max_runs:
                continue
            if self.inflight[i] and self.min_errors is not None:
                # Enough runs on their way to settle it, by the rate so far.
                errs, n = self.prefix(i)
                have = len(self.done[i])
                if have >= self.min_runs and errs:
                    per = errs / n
                    if errs + per * len(self.inflight[i]) >= self.min_errors and \
                            have + len(self.inflight[i]) >= self.min_runs:
                        continue
            if best is None or len(self.inflight[i]) < len(self.inflight[best]):
                best = i
        if best is None:
            return None
        j = self.next[best]
        self.next[best] += 1
        self.inflight[best].add(j)
        return best, j

    def runs_left(self):
        """An estimate of the runs still to make."""
        left = 0
        for i in range(self.points):
            if self.settled[i] is not None:
                continue
            errs, n = self.prefix(i)
            if self.min_errors and n and errs:
                need = max(math.ceil((self.min_errors - errs) / (errs / n)), self.min_runs - n, 1)
                left += min(need, self.max_runs - n)
            else:
                left += max(self.min_runs - n, 1) if self.min_errors == 0 else self.max_runs - n
        return left


def preload(sched, runner):
    """Takes in the finished runs of the folders (resume)."""
    for i in range(sched.points):
        for j in range(sched.max_runs):
            if not os.path.exists(os.path.join(runner.folder(i, j), "result.json")):
                continue
            res = runner.cached(i, j)
            if res is None:
                continue
            sched.add(i, j, res)
            if sched.is_settled(i):
                break


def default_workers(n=None):
    if n:
        return n
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def run_local(sched, runner, workers, on_result=None, tick=None):
    """Makes the runs with WORKERS threads.  on_result(i, j, res, settled)
    in this thread after every finished run; tick() about four times a
    second.  RunFailed after the runs under way have ended when one
    failed; an exception in this thread (an interrupt) stops the programs
    and goes on up."""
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
            if tick is not None:
                tick()
            finished, _ = concurrent.futures.wait(
                futures, timeout=0.25, return_when=concurrent.futures.FIRST_COMPLETED)
            for fut in sorted(finished, key=lambda f: futures[f]):
                i, j = futures.pop(fut)
                try:
                    res = fut.result()
                except errors.ToolError as e:
                    sched.drop(i, j)
                    failure = failure or str(e)
                    continue
                settled = sched.add(i, j, res)
                if on_result is not None:
                    on_result(i, j, res, settled)
    except BaseException:
        runner.stop()
        pool.shutdown(wait=True, cancel_futures=True)
        raise
    pool.shutdown(wait=True)
    if failure:
        raise RunFailed(failure)


# ---------------------------------------------------------------- MPI

TAG_TASK, TAG_RESULT = 1, 2


def mpi_world():
    """The MPI communicator when started by mpirun/mpiexec/srun with more
    than one rank, else None."""
    markers = ("OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK", "PMI_RANK", "MPI_LOCALNRANKS")
    if not any(m in os.environ for m in markers):
        return None
    try:
        from mpi4py import MPI
    except ImportError:
        raise errors.InputError(
            "started under MPI, but %s cannot import mpi4py (install Debian's python3-mpi4py "
            "and start the tool with /usr/bin/python3)" % sys.executable)
    comm = MPI.COMM_WORLD
    return comm if comm.Get_size() > 1 else None


def run_mpi(sched, runner, comm, on_result=None, tick=None):
    """Rank 0's side: hands the runs to ranks 1.. and gathers the results."""
    from mpi4py import MPI
    idle = list(range(1, comm.Get_size()))
    busy = {}
    failure = None
    status = MPI.Status()
    while True:
        while failure is None and idle:
            task = sched.next_task()
            if task is None:
                break
            rank = idle.pop(0)
            comm.send(("run",) + task, dest=rank, tag=TAG_TASK)
            busy[rank] = task
        if not busy:
            break
        if tick is not None:
            tick()
        if not comm.Iprobe(source=MPI.ANY_SOURCE, tag=TAG_RESULT, status=status):
            time.sleep(0.05)
            continue
        i, j, res, err = comm.recv(source=MPI.ANY_SOURCE, tag=TAG_RESULT, status=status)
        rank = status.Get_source()
        busy.pop(rank, None)
        idle.append(rank)
        if err is not None:
            sched.drop(i, j)
            failure = failure or err
            continue
        # The rank may not share OUTDIR: keep the result here as well.
        from mtd import runs
        folder = runner.folder(i, j)
        os.makedirs(folder, exist_ok=True)
        runs.write_result(folder, res)
        settled = sched.add(i, j, res)
        if on_result is not None:
            on_result(i, j, res, settled)
    if failure:
        raise RunFailed(failure)


def mpi_stop_workers(comm):
    for rank in range(1, comm.Get_size()):
        comm.send(("stop",), dest=rank, tag=TAG_TASK)


def mpi_worker(runner, comm):
    """A rank's side: makes the runs rank 0 sends until it says stop."""
    while True:
        msg = comm.recv(source=0, tag=TAG_TASK)
        if msg[0] == "stop":
            return
        _, i, j = msg
        try:
            comm.send((i, j, runner.run(i, j), None), dest=0, tag=TAG_RESULT)
        except errors.ToolError as e:
            comm.send((i, j, None, str(e)), dest=0, tag=TAG_RESULT)
