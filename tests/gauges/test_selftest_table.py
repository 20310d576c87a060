"""gaugecheck's self-test table (gaugecheck/selftest.txt), run through the
bench: every case's steps on its module, every expected line in its trace,
in order.  gaugecheck.exe runs the very same cases on users' PCs, so a
case proven here is the bench's answer the user's machine must give."""
import subprocess
from pathlib import Path

import pytest

from bench import BENCH, HOST_FPU, module

TABLE = Path(__file__).resolve().parents[2] / "gaugecheck" / "selftest.txt"


# Where the bench puts a case's module that gaugecheck loads away from its
# preferred base (any free base does).
AWAY_BASE = "0x10000000"


def read_table(text):
    """[(gauge, title, script, [expected lines], away)], read as gaugecheck
    reads it: stripped lines; `gauge`, `case`, `expect`, `away` start their
    kind; every other line of a case is a step."""
    cases, gauge = [], None
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("gauge "):
            gauge = line[6:]
        elif line.startswith("case "):
            cases.append([gauge, line[5:], [], [], False])
        elif cases and cases[-1][0] == gauge:
            if line.startswith("expect "):
                cases[-1][3].append(line[7:])
            elif line == "away":
                cases[-1][4] = True
            else:
                cases[-1][2].append(line)
    return [(g, t, "\n".join(s) + "\n", e, a) for g, t, s, e, a in cases]


CASES = read_table(TABLE.read_text())


def test_the_table_has_cases_for_every_gauge():
    gauges = {g for g, _, _, _, _ in CASES}
    assert gauges == {"Wexa_Warn_Fuel_Press", "Wexa_Warn_Oil", "Wexa_Prop_Control", "Wexa_Switch_Boost_Pump"}
    for g, title, _, expects, _ in CASES:
        assert expects, f"{g}: case \"{title}\" expects nothing, so it checks nothing"


@pytest.mark.parametrize("gauge,title,script,expects,away", CASES, ids=[f"{g}: {t}" for g, t, _, _, _ in CASES])
def test_case_on_the_bench(gauge, title, script, expects, away):
    options = (["--fpu", HOST_FPU] if HOST_FPU else []) + (["--base", AWAY_BASE] if away else [])
    proc = subprocess.run([BENCH, "run", module(gauge), "-", *options], input=script,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, f"{gauge}: case \"{title}\": {proc.stderr.strip()}"
    lines = proc.stdout.splitlines()
    at = 0
    for want in expects:
        try:
            at = lines.index(want, at) + 1
        except ValueError:
            shown = "\n  ".join(lines)
            pytest.fail(f"{gauge}: case \"{title}\": expected {want}, which did not come; the trace:\n  {shown}")

