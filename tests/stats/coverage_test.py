#!/usr/bin/python3
"""Coverage of the run-level 95 % interval on errors that come in bursts.

Each cell draws REPLICATIONS sets of runs (burst_model: Poisson events per
run, geometric bursts of mean 5, dispersion 9) and counts how often the
interval holds the true rate; the main interval must hold it 93-97.5 % of
the time in every cell.  The interval that counts bits as independent is
measured alongside: it holds the truth only about half the time.  The
paired comparison of two candidates is checked on the same model.
"""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import burst_model  # noqa: E402
from burst_model import stats  # noqa: E402

EVENTS = (0.5, 2, 10)
RUNS = (10, 20, 40)
REPLICATIONS = 4000


def coverage(rng, events, runs, replications=REPLICATIONS):
    """(main, bit-level) fraction of replications whose interval holds the truth."""
    truth = burst_model.true_rate(events)
    lengths = [burst_model.LENGTH] * runs
    main = bit = 0
    for _ in range(replications):
        counts = [burst_model.run_count(rng, events) for _ in range(runs)]
        r = stats.run_interval(counts, lengths)
        main += r["lo"] <= truth <= r["hi"]
        bit += burst_model.bit_covers(sum(counts), sum(lengths), truth)
    return main / replications, bit / replications


class Coverage(unittest.TestCase):
    def test_main_interval_keeps_its_level_in_all_cells(self):
        rng = random.Random(20240601)
        lines = ["events/run  runs  main   bit-level"]
        for events in EVENTS:
            for runs in RUNS:
                main, bit = coverage(rng, events, runs)
                lines.append("%10g  %4d  %.3f  %.3f" % (events, runs, main, bit))
                with self.subTest(events=events, runs=runs):
                    self.assertGreaterEqual(main, 0.93)
                    self.assertLessEqual(main, 0.975)
                    self.assertLess(bit, 0.8)
        print("\n" + "\n".join(lines))

    def test_paired_comparison_seldom_picks_a_winner_that_is_not(self):
        # Two candidates on the same seeds share part of their errors (the
        # channel's hardest stretches) and differ by bursts of their own.
        # With no real difference a verdict must be rare (about 5 %); with
        # b making twice a's own bursts, a must mostly win.
        rng = random.Random(99)
        lengths = [burst_model.LENGTH] * 10
        lines = ["events/run  false verdicts  a found better"]
        for events in EVENTS:
            false = found = 0
            for _ in range(1000):
                shared = [burst_model.run_count(rng, events) for _ in lengths]
                a = [s + burst_model.run_count(rng, events) for s in shared]
                b = [s + burst_model.run_count(rng, events) for s in shared]
                false += stats.paired_compare(a, b, lengths)["verdict"] != "undecided"
                worse = [s + burst_model.run_count(rng, 2 * events) for s in shared]
                found += stats.paired_compare(a, worse, lengths)["verdict"] == "a"
            lines.append("%10g  %14.3f  %14.3f" % (events, false / 1000, found / 1000))
            with self.subTest(events=events):
                self.assertLessEqual(false / 1000, 0.07)
            if events == 10:
                self.assertGreaterEqual(found / 1000, 0.5)
        print("\n" + "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
