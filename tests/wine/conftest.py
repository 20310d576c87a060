"""Every test here runs gaugecheck.exe under Wine: where this machine cannot
run 32-bit programs natively, the whole file is skipped (exit 77) with the
one sentence that says why."""
import pytest

from wine import GAUGECHECK, SKIP, unavailable


def pytest_sessionstart(session):
    why = unavailable()
    if why:
        pytest.exit(why, returncode=SKIP)
    if not GAUGECHECK.is_file():
        pytest.exit(f"{GAUGECHECK} is missing: the build makes it.", returncode=1)
