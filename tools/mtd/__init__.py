"""The tools' shared package: plans, runs, engines, readers, statistics and plots."""
