"""What a benchmark that drives the program starts with: the build directory
from its first argument (default build-bench), and the end-to-end suites'
support on the import path, so that it starts and observes the program as
those suites do."""
import os
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_dir():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    os.environ.setdefault("ZOLAN_BINARY_DIR", build)
    os.environ.setdefault("ZOLAN_SOURCE_DIR", SOURCE)
    sys.path[:0] = [os.path.join(SOURCE, "tests", "support"), os.path.join(SOURCE, "tests", "dictation_e2e")]
    return build


def number(default):
    """The second argument as a whole number, or `default` without one."""
    return int(sys.argv[2]) if len(sys.argv) > 2 else default
