"""What a sweep shows while it works, on stderr (rank 0 under MPI): one
line per completed point, on a terminal or not, and a progress line (on a
terminal rewritten in place at most four times a second; otherwise a plain
line at most every 30 seconds)."""

import sys
import time


def clock(seconds):
    seconds = int(seconds)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def fmt_rate(x):
    return "-" if x is None else "%.3e" % x


class Live:
    def __init__(self, prog, plan, sched, workers, stream=None):
        self.prog, self.plan, self.sched, self.workers = prog, plan, sched, workers
        self.out = stream or sys.stderr
        self.tty = self.out.isatty()
        self.start = time.monotonic()
        self.last = 0.0 if self.tty else self.start
        self.shown = False
        self.every = 0.25 if self.tty else 30.0
        self.header_done = False

    def write_line(self, text):
        if self.shown:
            self.out.write("\r\x1b[K")
            self.shown = False
        self.out.write(text + "\n")
        self.out.flush()

    def header(self):
        x = {"EbN0_dB": "Eb/N0 dB", "AN_dB": "AN dB", "P_permille": "P o/oo"}[self.plan.x_name]
        self.write_line("%s: %-28s %9s %5s %8s %10s %23s %9s" % (
            self.prog, "variant", x, "runs", "errors", "rate", "95 % interval", "time"))
        self.header_done = True

    def point_done(self, i, rows):
        """The line of a completed point from its rows (the last iteration's)."""
        if not rows:
            return
        if not self.header_done:
            self.header()
        r = rows[-1]
        pt = self.plan.points[i]
        x = pt.P if self.plan.program == "tilmar" else (
            pt.ebn0 if self.plan.x_name == "EbN0_dB" else pt.an)
        seconds = sum(res.get("seconds", 0) for res in self.sched.counted(i))
        interval = ("[0, %s]" % fmt_rate(r["hi"])) if r["upper_only"] else \
            "[%s, %s]" % (fmt_rate(r["lo"]), fmt_rate(r["hi"]))
        self.write_line("%s: %-28s %9g %5d %8d %10s %23s %9s" % (
            self.prog, r["variant"][:28], x, r["runs"], r["errors"], fmt_rate(r["rate"]),
            interval, "%.1f s" % seconds))

    def tick(self, force=False):
        now = time.monotonic()
        if not force and now - self.last < self.every:
            return
        self.last = now
        s = self.sched
        settled = sum(1 for i in range(s.points) if s.is_settled(i))
        done = sum(len(d) for d in s.done)
        running = sum(len(x) for x in s.inflight)
        line = "%s: points %d/%d done, runs %d done, %d running, %s" % (
            self.prog, settled, s.points, done, running, clock(now - self.start))
        secs = [r.get("seconds", 0) for d in s.done for r in d.values()]
        left = s.runs_left()
        if secs and left:
            line += ", about %s left" % clock(sum(secs) / len(secs) * left / max(self.workers, 1))
        if self.tty:
            self.out.write("\r\x1b[K" + line[:200])
            self.shown = True
        else:
            self.out.write(line + "\n")
        self.out.flush()

    def end(self):
        if self.shown:
            self.out.write("\r\x1b[K")
            self.out.flush()
            self.shown = False
