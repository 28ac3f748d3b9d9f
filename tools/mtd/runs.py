"""One run of bexlo or tilmar in a folder of its own, as a user would make
it: the parameter files, the program started there (console.txt,
stderr.txt), its outputs read, and result.json written once the run is
complete.  A folder whose result.json has the same set-up key (the set-up
and the program's build) is a finished run and is not run again.

A set-up is a JSON object:
  bexlo:  {"program": "bexlo", "bexlod.c": the whole file's text}
  tilmar: {"program": "tilmar", "description": a description as
           tilmar_params.py takes it, with its seeds and passes,
           "channel": "default" | "symmetric", and, for a sweep's run at one
           threshold, "P": the threshold per mille}

A tilmar run at one threshold P makes the pass at 260 per mille and then
the pass at P (nnppmin = 260 - P, nnppend = P); only the pass at P counts.
The error limit errlim keeps the pass at 260 short; when it has cut the
pass at P as well (fewer than nk x ndkdd information symbols in it), the
run is made again, in the same folder, without a limit (errlim 2^31 - 1):
the counted pass is then the whole pass at P of that seed, as if no limit
had been set.  When the pass at 260 decodes without error, tilmar makes no
further pass: that run counts as no error after the last iteration at P
over the whole pass (at P the channel errs at a subset of the places it
errs at 260, with the same values), the earlier iterations with their
errors at 260, and its result says "inferred".
"""

import hashlib
import json
import os
import re
import sys
import time

from mtd import readers
from mtd import check, errors, files, procs

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)
import bexlo_params   # noqa: E402
import tilmar_params  # noqa: E402

RunFailed = errors.RunFailed
NO_LIMIT = 2 ** 31 - 1


def setup_key(setup, build):
    text = json.dumps(setup, sort_keys=True) + "\n" + build
    return hashlib.sha256(text.encode()).hexdigest()


# ---------------------------------------------------------------- files

BEXLO_LIST = re.compile(r"^  (decp|nmst|nwwb)=(?: -?\d+)+ $", re.M)


def bexlo_text(options, polys, lists, an, kst, kst1):
    """bexlod.c as bexlo_params.py writes it for OPTIONS and POLYS at AN,
    with the seeds, and LISTS (decp, nmst, nwwb: at most 20 values each)
    over the first entries of the derived lists."""
    args = type("Args", (), {})()
    for key, value in options.items():
        setattr(args, key, value)
    args.poly, args.an, args.kst, args.kst1 = polys, an, kst, kst1
    text = bexlo_params.build(args)

    def replace(mt):
        key = mt.group(1)
        values = mt.group(0).split("=", 1)[1].split()
        given = lists.get(key, [])
        values = [str(v) for v in given] + values[len(given):]
        return "  %s= %s " % (key, " ".join(values))
    return BEXLO_LIST.sub(replace, text)


def write_text(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def write_tilmar(desc, folder):
    write_text(os.path.join(folder, "description.json"),
               json.dumps(desc, indent=1, sort_keys=True) + "\n")
    m = tilmar_params.build(desc)
    write_text(os.path.join(folder, "tilmard.c"), tilmar_params.write_main(m))
    write_text(os.path.join(folder, "tilmarpd.c"), tilmar_params.write_dp(m))


def write_params(setup, folder):
    if setup["program"] == "bexlo":
        write_text(os.path.join(folder, "bexlod.c"), setup["bexlod.c"])
    else:
        write_tilmar(setup["description"], folder)


def argv_of(setup, exe):
    if setup["program"] == "tilmar" and setup.get("channel") == "symmetric":
        return [exe, "--channel=symmetric"]
    return [exe]


# ---------------------------------------------------------------- reading

def summarise(program, folder):
    if program == "bexlo":
        r = readers.read_bexlo(folder)
        out = {k: r[k] for k in ("info", "channel_errors", "check_channel_errors", "errors",
                                 "iterat", "nk", "nr", "ndkdd", "AN", "capacity16")}
        out["decided"] = [r["info"]] * len(r["errors"])
        return out
    passes = readers.read_tilmar(folder)
    return {"passes": [{k: p[k] for k in ("nnpp", "info", "channel_errors",
                                          "check_channel_errors", "decided", "errors")}
                       for p in passes]}


def pass_at(res, setup):
    """The counts of the pass at P of a tilmar run: (counts, what) with
    what "", "cut" (errlim ended it early) or "inferred" (no pass at P
    after an error-free pass at 260); raises RunFailed otherwise."""
    desc = setup["description"]
    P = setup["P"]
    full = desc["params"]["ndkdd"] * desc["nk"]
    passes = res["passes"]
    at = [p for p in passes if p["nnpp"] == P]
    if at:
        p = at[-1]
        counts = {k: p[k] for k in ("info", "channel_errors", "check_channel_errors",
                                    "decided", "errors")}
        return counts, ("cut" if p["info"] < full else "")
    if len(passes) == 1 and passes[0]["nnpp"] == 260 and passes[0]["errors"] and \
            passes[0]["errors"][-1] == 0 and passes[0]["info"] == full and \
            passes[0]["decided"][-1] > 0:
        # The earlier iterations keep their errors at 260: a bound.
        p = passes[0]
        counts = {"info": p["info"], "channel_errors": None, "check_channel_errors": None,
                  "decided": p["decided"], "errors": list(p["errors"])}
        return counts, "inferred"
    raise RunFailed("tilmar made no pass at %d per mille (passes at %s)"
                    % (P, ", ".join(str(p["nnpp"]) for p in passes) or "none"))


# ---------------------------------------------------------------- runner

class Runner:
    """Makes the runs of a plan: make_setup(i, j) gives the set-up of run j
    of point i; finish(folder, res, setup), when given, adds to a result
    before it is written (and may raise RunFailed)."""

    def __init__(self, outdir, exe, make_setup, finish=None, keep=None, children=None):
        self.outdir, self.exe = outdir, exe
        self.make_setup, self.finish = make_setup, finish
        self.keep = keep
        self.children = children if children is not None else procs.Children()
        self.build = check.program_version(exe)
        self.stopped = False

    def folder(self, i, j):
        return os.path.join(self.outdir, "runs", "%03d" % i, "%04d" % j)

    def cached(self, i, j):
        path = os.path.join(self.folder(i, j), "result.json")
        try:
            with open(path) as f:
                res = json.load(f)
        except (OSError, ValueError):
            return None
        setup = self.make_setup(i, j)
        if not isinstance(res, dict) or res.get("key") != setup_key(setup, self.build):
            return None
        # Checked as a result of the plan's program, whatever the file says.
        if check.verify_result(res, setup["program"]) is not None:
            return None
        return res

    def execute(self, setup, folder):
        """Starts the program in FOLDER and waits for it; RunFailed when it
        fails."""
        if self.stopped:
            raise RunFailed("%s: not started: the runs are being stopped" % folder)
        with open(os.path.join(folder, "console.txt"), "wb") as out, \
                open(os.path.join(folder, "stderr.txt"), "wb") as err:
            proc = self.children.start(argv_of(setup, self.exe), folder, out, err)
            status = self.children.wait(proc)
        if status != 0:
            raise RunFailed("%s: %s" % (folder, procs.failure_text(folder, setup["program"],
                                                                    status)))

    def run(self, i, j):
        setup = self.make_setup(i, j)
        folder = self.folder(i, j)
        files.ensure_folder(folder)
        who = files.folder_in_use(folder)
        if who is not None:
            # A program of an earlier tool (killed) still works there.
            raise RunFailed("%s: %s is still at work in this run folder; it is left alone "
                            "(end that program, then start again)" % (folder, who))
        try:
            os.unlink(os.path.join(folder, "result.json"))
        except FileNotFoundError:
            pass
        write_params(setup, folder)
        start = time.monotonic()
        self.execute(setup, folder)
        try:
            res = summarise(setup["program"], folder)
        except readers.ResultError as e:
            raise RunFailed(str(e))
        res["program"] = setup["program"]
        if "P" in setup:
            counts, what = pass_at(res, setup)
            if what == "cut":
                # errlim ended the pass at P: the same seed again, no limit.
                desc = json.loads(json.dumps(setup["description"]))
                desc["params"]["errlim"] = NO_LIMIT
                write_tilmar(desc, folder)
                self.execute(dict(setup, description=desc), folder)
                try:
                    res = dict(summarise("tilmar", folder), program="tilmar")
                except readers.ResultError as e:
                    raise RunFailed(str(e))
                counts, what = pass_at(res, dict(setup, description=desc))
                if what == "cut":
                    raise RunFailed("%s: the pass at %d per mille ended early without an error "
                                    "limit" % (folder, setup["P"]))
                what = "redone"
            res.update(counts)
            res["inferred"] = what == "inferred"
            res["redone"] = what == "redone"
            del res["passes"]
        desc = setup.get("description", {}).get("params", {})
        res.update(key=setup_key(setup, self.build), point=i, run=j, build=self.build,
                   seconds=round(time.monotonic() - start, 3))
        if setup["program"] == "tilmar":
            res.update(kst=desc.get("kst"), kst1=desc.get("kst1"))
        else:
            m = re.search(r"^  kst=(-?\d+) $", setup["bexlod.c"], re.M)
            m1 = re.search(r"^  kst1=(-?\d+) $", setup["bexlod.c"], re.M)
            res.update(kst=int(m.group(1)), kst1=int(m1.group(1)))
        if self.finish is not None:
            res = self.finish(folder, res, setup)
        write_result(folder, res)
        if self.keep is not None:
            for name in os.listdir(folder):
                if name not in self.keep:
                    try:
                        os.unlink(os.path.join(folder, name))
                    except OSError:
                        pass
        return res

    def stop(self):
        self.stopped = True
        self.children.stop_all()


def write_result(folder, res):
    files.write_atomic(os.path.join(folder, "result.json"),
                       json.dumps(res, sort_keys=True) + "\n")
