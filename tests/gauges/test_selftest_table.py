"""gaugecheck's self-test table (gaugecheck/selftest.txt), run through the
bench: every case's steps on its module, every expected line in its trace,
in order.  gaugecheck.exe runs the very same cases on users' PCs, so a
case proven here is the bench's answer the user's machine must give."""
from pathlib import Path

import pytest

from bench import module, run_text

TABLE = Path(__file__).resolve().parents[2] / "gaugecheck" / "selftest.txt"


def read_table(text):
    """[(gauge, title, script, [expected lines])], read as gaugecheck reads
    it: stripped lines; `gauge`, `case`, `expect` start their kind; every
    other line of a case is a step."""
    cases, gauge = [], None
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("gauge "):
            gauge = line[6:]
        elif line.startswith("case "):
            cases.append((gauge, line[5:], [], []))
        elif cases and cases[-1][0] == gauge:
            if line.startswith("expect "):
                cases[-1][3].append(line[7:])
            else:
                cases[-1][2].append(line)
    return [(g, t, "\n".join(s) + "\n", e) for g, t, s, e in cases]


CASES = read_table(TABLE.read_text())


def test_the_table_has_cases_for_every_gauge():
    gauges = {g for g, _, _, _ in CASES}
    assert gauges == {"Wexa_Warn_Fuel_Press", "Wexa_Warn_Oil", "Wexa_Prop_Control", "Wexa_Switch_Boost_Pump"}
    for g, title, _, expects in CASES:
        assert expects, f"{g}: case \"{title}\" expects nothing, so it checks nothing"


@pytest.mark.parametrize("gauge,title,script,expects", CASES, ids=[f"{g}: {t}" for g, t, _, _ in CASES])
def test_case_on_the_bench(gauge, title, script, expects):
    trace, code, stderr = run_text(module(gauge), script)
    assert code == 0, f"{gauge}: case \"{title}\": {stderr.strip()}"
    lines = trace.splitlines()
    at = 0
    for want in expects:
        try:
            at = lines.index(want, at) + 1
        except ValueError:
            shown = "\n  ".join(lines)
            pytest.fail(f"{gauge}: case \"{title}\": expected {want}, which did not come; the trace:\n  {shown}")

