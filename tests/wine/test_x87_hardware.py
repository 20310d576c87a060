"""The x87 tables of tests/gauges/x87_tables.py (the lamps' thresholds and
their neighbours, every lever row of the listed heights, the needle's cap)
through gaugecheck.exe on the second host's x87, under all 24 control
words: the results must equal the double-precision steps.  Under the 12
unmasked ones an exception traps, and gaugecheck.exe checks the status
word after every call for a flag the control word unmasks: a run must end
with neither."""
import json
from pathlib import Path

import pytest

from bench import FUEL, OIL, PROP, module
from second_host import Job, result
from x87_tables import (SETTINGS, lamp_script, lamp_wrong, lever_script, lever_wrong, needle_script,
                        needle_wrong)


def job_name(table, setting):
    return f"x87-{table}-{setting.replace(' ', '_')}"


def jobs():
    out = []
    for setting in SETTINGS:
        for lamp in (FUEL, OIL):
            out.append(Job(job_name(lamp, setting), ["run", Path(module(lamp)), "-"],
                           stdin=lamp_script(lamp, setting)))
        out.append(Job(job_name("lever", setting), ["run", Path(module(PROP)), "-"], stdin=lever_script(setting)))
        out.append(Job(job_name("needle", setting), ["run", Path(module(PROP)), "-"], stdin=needle_script(setting)))
    return out


def trace_of(table, setting):
    """The trace of the table's run; a trap, an unmasked flag left or any
    other error fails with gaugecheck's own sentence."""
    got = result(job_name(table, setting))
    assert got.returncode == 0, f"gaugecheck.exe, {table} table under fpu {setting}, exited {got.returncode}: " \
                                f"{got.stderr.strip()}"
    return [json.loads(l) for l in got.stdout.splitlines() if l.strip()]


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_lamp_decision_on_hardware(lamp, setting):
    wrong = lamp_wrong(lamp, trace_of(lamp, setting))
    assert not wrong, f"{lamp} under fpu {setting} on the second host: (psf, got, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_lever_value_on_hardware(setting):
    wrong = lever_wrong(trace_of("lever", setting))
    assert not wrong, f"fpu {setting} on the second host: (height, y, sent, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_needle_value_on_hardware(setting):
    wrong = needle_wrong(trace_of("needle", setting))
    assert not wrong, f"fpu {setting} on the second host: (value, out, expected) {wrong[:5]}"
