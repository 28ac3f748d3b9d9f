"""The shared modules of the package as the tools' modules use them: the
package's own errors, files, procs, check, stats and plots, or their
minimal forms while one of them is not there."""

try:
    from mtd import errors  # noqa: F401
except ImportError:
    from mtd.standins import errors  # noqa: F401
try:
    from mtd import files  # noqa: F401
except ImportError:
    from mtd.standins import files  # noqa: F401
try:
    from mtd import procs  # noqa: F401
except ImportError:
    from mtd.standins import procs  # noqa: F401
try:
    from mtd import check  # noqa: F401
except ImportError:
    from mtd.standins import check  # noqa: F401
try:
    from mtd import stats  # noqa: F401
except ImportError:
    from mtd.standins import stats  # noqa: F401
try:
    from mtd import plots  # noqa: F401
except ImportError:
    from mtd.standins import plots  # noqa: F401
