"""Every test here reads the results of the second host's batch
(batch.py, run first as the fixture wine.batch): where the second host
cannot run on this machine, the whole file is skipped (exit 77) with the
one sentence that says why."""
import pytest

from second_host import BATCH, SKIP


def pytest_sessionstart(session):
    way = BATCH / "way.txt"
    if not way.is_file():
        pytest.exit(f"{way} is missing: the second host's batch (ctest's wine.batch) has not run.", returncode=1)
    lines = way.read_text().splitlines()
    if lines[0] == "none":
        pytest.exit(lines[1], returncode=SKIP)
