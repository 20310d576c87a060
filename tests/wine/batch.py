"""The fixture of the second host's tests: the jobs of every test file
here (each file's jobs()), run as one batch the way this machine allows
(second_host.py).  Exit 0 when every job has its result, 77 (skipped) with
the one sentence where the second host cannot run here, 1 otherwise."""
import importlib
import sys
import time
from pathlib import Path

from second_host import BATCH, SKIP, run_batch

HERE = Path(__file__).resolve().parent


def plan():
    jobs = []
    for path in sorted(HERE.glob("test_*.py")):
        tests = importlib.import_module(path.stem)
        jobs += tests.jobs()
    return jobs


def main():
    started = time.monotonic()
    jobs = plan()
    way, sentence = run_batch(jobs)
    print(f"second host: {sentence}")
    if way is None:
        return SKIP
    if (BATCH / "failed.txt").is_file():
        return 1
    print(f"second host: results in {BATCH}/jobs ({time.monotonic() - started:.0f} s in all)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
