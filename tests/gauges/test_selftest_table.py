"""The self-test's cases (selftest/NAME/*.txt), run through the bench: each
script on its module, and every `expect` in it must hold (the bench exits
0 only then).  gaugecheck.exe runs the very same scripts on users' PCs, so
a case proven here is the bench's answer the user's machine must give; a
mutant of a module fails a case of its own."""
import re
from pathlib import Path

import pytest

from bench import ALL_GAUGES, ROOT, batch, module, run_text
from mutants import MUTANTS, folder

CASES = sorted((ROOT / "selftest").glob("*/*.txt"))
# A case whose file name ends in -away.txt loads its module away from the
# preferred base (gaugecheck keeps the base taken); the bench puts it here.
AWAY_BASE = "0x10000000"


def away(script):
    return ["--base", AWAY_BASE] if script.name.endswith("-away.txt") else []


def steps_and_expects(lines):
    """A case's steps (comments, blanks and expects left out) and its
    expected lines, in order."""
    steps, expects = [], []
    for raw in lines:
        line = raw.strip()
        if line.startswith("expect "):
            expects.append(line[7:])
        elif line and not line.startswith("#"):
            steps.append(line)
    return steps, expects


def test_every_gauge_has_cases_and_every_case_checks():
    assert {p.parent.name for p in CASES} == set(ALL_GAUGES)
    for p in CASES:
        assert p.read_text().startswith("# "), f"{p.relative_to(ROOT)}: its first line says what the case shows"
        assert steps_and_expects(p.read_text().splitlines())[1], f"{p.relative_to(ROOT)} expects nothing"


@pytest.mark.parametrize("script", CASES, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_case_on_the_bench(script):
    _, code, stderr = run_text(module(script.parent.name), script.read_text(), *away(script))
    assert code == 0, f"{script.relative_to(ROOT)}: {stderr.strip()}"


# The lever's mutant differs only where the host's x87 precision is not
# the double the gauge needs: the cases run as a host at extended
# precision would run them.
@pytest.mark.parametrize("mutant", sorted(MUTANTS))
def test_each_mutant_fails_a_case(mutant):
    gauge, fault = MUTANTS[mutant]
    scripts = [p for p in CASES if p.parent.name == gauge]
    results = batch().run_many([(module(gauge, folder(mutant)), p.read_text(),
                                 [*away(p), "--keep-going", "--fpu", "extended"]) for p in scripts])
    said = [stderr.strip() for _, code, stderr in results if code]
    assert said, f"mutant {mutant} ({fault}) passed every case of {gauge}"
    assert any(re.search(r":\d+: (expected |.*(faulted|returned with|changed))", s) for s in said), said
