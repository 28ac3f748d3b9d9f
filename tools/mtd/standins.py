"""Minimal forms of the shared modules errors, files, procs, check, stats
and plots, used only while those are not in the package; each of the
package's modules imports the real one first."""

import fcntl
import hashlib
import json
import math
import os
import signal
import subprocess
import sys
import types

# ---------------------------------------------------------------- errors

errors = types.SimpleNamespace()


class ToolError(Exception):
    status = 1


class InputError(ToolError):
    status = 2


class RunFailed(ToolError):
    status = 1


class Interrupted(ToolError):
    def __init__(self, signum):
        self.signum = signum
        self.status = 128 + signum
        super().__init__("interrupted by %s" % signal.Signals(signum).name)


def main_guard(prog, fn, argv):
    try:
        return fn(argv)
    except ToolError as e:
        sys.stderr.write("%s: %s\n" % (prog, e))
        return e.status
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted by SIGINT\n" % prog)
        return 130
    except OSError as e:
        name = e.filename if e.filename else ""
        sys.stderr.write("%s: %s%s\n" % (prog, name + ": " if name else "", e.strerror or e))
        return 1


errors.ToolError, errors.InputError, errors.RunFailed = ToolError, InputError, RunFailed
errors.Interrupted, errors.main_guard = Interrupted, main_guard

# ---------------------------------------------------------------- files

files = types.SimpleNamespace()


def load_json_strict(path, what):
    def pairs(items):
        seen = {}
        for k, v in items:
            if k in seen:
                raise InputError('%s: the key "%s" is given twice' % (path, k))
            seen[k] = v
        return seen

    def bad_constant(name):
        raise InputError("%s: %s is not a number JSON allows" % (path, name))
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=pairs, parse_constant=bad_constant)
    except OSError as e:
        raise InputError("%s: cannot read %s: %s" % (path, what, e.strerror or e))
    except ValueError as e:
        raise InputError("%s: %s is not JSON: %s" % (path, what, e))


def write_atomic(path, data):
    if isinstance(data, str):
        data = data.encode()
    tmp = "%s.%d.tmp" % (path, os.getpid())
    try:
        with open(tmp, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except OSError as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise ToolError("cannot write %s: %s" % (path, e.strerror or e))


class OutdirLock:
    def __init__(self, outdir, tool):
        if os.path.exists(outdir) and not os.path.isdir(outdir):
            raise InputError("%s is a file, not a folder" % outdir)
        os.makedirs(outdir, exist_ok=True)
        self.fd = os.open(os.path.join(outdir, ".mtd.lock"), os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            other = os.pread(self.fd, 200, 0).decode(errors="replace").strip()
            os.close(self.fd)
            raise InputError("%s is in use by another tool (%s)" % (outdir, other))
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, ("%d %s\n" % (os.getpid(), tool)).encode(), 0)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def ensure_folder(path):
    try:
        os.makedirs(path, exist_ok=True)
    except FileExistsError:
        raise ToolError("%s is a file, not a folder" % path)


files.load_json_strict, files.write_atomic = load_json_strict, write_atomic
files.OutdirLock, files.ensure_folder = OutdirLock, ensure_folder

# ---------------------------------------------------------------- procs

procs = types.SimpleNamespace()


class Children:
    def __init__(self):
        self.live = set()
        self.stopping = False

    def start(self, argv, cwd, stdout, stderr):
        if self.stopping:
            raise RunFailed("stopped")
        p = subprocess.Popen(argv, cwd=cwd, stdout=stdout, stderr=stderr,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        self.live.add(p)
        return p

    def wait(self, proc):
        try:
            return proc.wait()
        finally:
            self.live.discard(proc)

    def stop_all(self, grace=5):
        self.stopping = True
        for p in list(self.live):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except OSError:
                pass
        for p in list(self.live):
            try:
                p.wait(grace)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except OSError:
                    pass
                p.wait()


class install_signals:
    def __init__(self, children):
        self.children = children
        self.old = {}

    def handler(self, signum, frame):
        for s in self.old:
            signal.signal(s, signal.SIG_IGN)
        raise Interrupted(signum)

    def __enter__(self):
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            self.old[s] = signal.signal(s, self.handler)
        return self

    def __exit__(self, *exc):
        for s, h in self.old.items():
            signal.signal(s, h)
        return False


def failure_text(folder, program, status):
    lines = []
    for name in ("stderr.txt", "console.txt"):
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                lines = [x for x in f.read().splitlines() if x.strip()][-3:]
        except OSError:
            continue
        if lines:
            break
    return "%s exited with status %d%s" % (program, status,
                                           ": " + " / ".join(lines) if lines else "")


procs.Children, procs.install_signals, procs.failure_text = Children, install_signals, failure_text

# ---------------------------------------------------------------- check

check = types.SimpleNamespace()
_versions = {}


def program_version(exe):
    if exe not in _versions:
        h = hashlib.sha256()
        with open(exe, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        _versions[exe] = h.hexdigest()[:16]
    return _versions[exe]


check.program_version = program_version
check.verify_result = lambda res, program: None

# ---------------------------------------------------------------- stats

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import mtdstats  # noqa: E402

stats = types.SimpleNamespace()
stats.METHOD = "Clopper-Pearson on the pooled counts, widened by the runs' dispersion"


def run_interval(counts, lengths, confidence=0.95):
    k, n = sum(counts), sum(lengths)
    rate = k / n if n else 0.0
    disp = 1.0
    if len(counts) > 1 and k > 0:
        var = sum((c - rate * m) ** 2 / max(m, 1) for c, m in zip(counts, lengths)) / (len(counts) - 1)
        disp = max(1.0, var / max(rate * (1 - rate), 1e-300))
    lo, hi = mtdstats.clopper_pearson(int(round(k / disp)), max(1, int(round(n / disp))), confidence)
    return {"rate": rate, "lo": 0.0 if k == 0 else lo, "hi": hi, "upper_only": k == 0,
            "dispersion": disp, "method": stats.METHOD, "assumes": "independent runs"}


stats.run_interval = run_interval
stats.bit_interval = mtdstats.clopper_pearson
stats.bpsk_ber = mtdstats.bpsk_ber
stats.qfunc = lambda x: 0.5 * math.erfc(x / math.sqrt(2))
stats.capacity_limit = mtdstats.capacity_limit
stats.clopper_pearson = mtdstats.clopper_pearson

# ---------------------------------------------------------------- plots

plots = types.SimpleNamespace()


def draw_curves(rows, stem, title=None, iterations=None, xlim=None):
    import shutil
    import mtdplot
    if not shutil.which("gnuplot"):
        return "gnuplot is missing (apt-get install gnuplot-nox)"
    rows = [r for r in rows if iterations is None or int(r["iteration"]) in iterations]
    if not rows:
        return "no rows to draw"
    x_name = rows[0]["x_name"]
    groups = {}
    for r in rows:
        groups.setdefault((r["variant"], int(r["iteration"])), []).append(r)
    dat = stem + ".dat"
    plots = []
    xs, ys = [], []
    with open(dat, "w") as f:
        f.write("# x rate lo hi upper_only channel_model\n")
        for n, (key, rs) in enumerate(sorted(groups.items(), key=lambda kv: (
                [r["variant"] for r in rows].index(kv[0][0]), kv[0][1]))):
            f.write("%s# %s, iteration %d\n" % ("\n\n" if n else "", key[0], key[1]))
            for r in sorted(rs, key=lambda r: float(r[x_name])):
                x = float(r[x_name])
                up = int(r["upper_only"])
                f.write("%g %g %g %g %d %g\n" % (x, float(r["rate"]), float(r["lo"]),
                                                 float(r["hi"]), up, float(r["channel_model"])))
                xs.append(x)
                ys += [float(r["hi"])] + ([float(r["lo"])] if not up else [])
            lt = n + 1
            label = "%s, iteration %d" % key
            plots.append("'%s' index %d using 1:($5==0?$2:1/0) with lines lt %d notitle"
                         % (dat, n, lt))
            plots.append("'%s' index %d using 1:($5==0?$2:1/0):3:4 with yerrorbars lt %d pt 7 "
                         "ps 0.6 title %s" % (dat, n, lt, mtdplot.gp_quote(label)))
            if any(int(r["upper_only"]) for r in rs):
                plots.append("'%s' index %d using 1:($5==1?$4:1/0) with points lt %d pt 11 "
                             "ps 1.5 notitle" % (dat, n, lt))
    positive = [y for y in ys if y > 0]
    bottom = 10 ** math.floor(math.log10(min(positive) / 2)) if positive else 1e-9
    top = 10 ** math.ceil(math.log10(max(positive) * 2)) if positive else 1
    lo, hi = min(xs), max(xs)
    pad = (hi - lo) * 0.05 or 0.5
    lines = ["set logscale y", "set format y '10^{%L}'", "set grid", "set key bottom left",
             "set yrange [%g:%g]" % (bottom, top), "set samples 400"]
    if x_name == "P_permille":
        lines += ["set logscale x", "set xrange [%g:%g]" % (lo / 1.1, hi * 1.1),
                  "set xlabel 'channel threshold P (per mille)'",
                  "set ylabel 'decoded error rate'", "set key bottom right",
                  "set xtics (%s)" % ", ".join("%g" % x for x in sorted(set(xs)))]
        plots.append("'%s' index 0 using 1:6 with lines dt 2 lc rgb 'gray40' "
                     "title 'channel: information symbol error probability'" % dat)
    else:
        what = "Eb/N0" if x_name == "EbN0_dB" else "AN = Es/N0"
        lines += ["set xrange [%g:%g]" % (lo - pad, hi + pad),
                  "set xlabel '%s (dB)'" % what, "set ylabel 'bit error rate'"]
        plots.append("0.5*erfc(sqrt(10**(x/10))) with lines dt 2 lc rgb 'gray40' "
                     "title 'uncoded BPSK'")
    if title:
        lines.append("set title %s" % mtdplot.gp_quote(title))
    script = "\n".join(lines) + "\nplot " + ", \\\n     ".join(plots) + "\n"
    return mtdplot.run_gnuplot(script, stem, "900,640")


plots.draw_curves = draw_curves
