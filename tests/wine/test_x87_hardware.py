"""The x87 tables of tests/gauges/x87_tables.py (the lamps' thresholds and
their neighbours, every lever row of the listed heights, the needle's cap)
through gaugecheck.exe on this machine's own x87, under all 24 control
words: the results must equal the double-precision steps.  Under the 12
unmasked ones a real exception traps, and gaugecheck.exe checks the status
word after every call for a flag the control word unmasks: a run must end
with neither."""
import json

import pytest

from bench import FUEL, OIL, PROP, module
from pathlib import Path
from wine import gaugecheck
from x87_tables import (SETTINGS, lamp_script, lamp_wrong, lever_script, lever_wrong, needle_script,
                        needle_wrong)


def run_on_hardware(name, script, folder=None):
    """The trace of `script` run by gaugecheck.exe; a trap, an unmasked flag
    left or any other error fails with gaugecheck's own sentence."""
    proc = gaugecheck("run", Path(module(name, folder)), "-", script=script)
    assert proc.returncode == 0, f"gaugecheck.exe on {name} exited {proc.returncode}: {proc.stderr.strip()}"
    return [json.loads(l) for l in proc.stdout.splitlines() if l.strip()]


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_lamp_decision_on_hardware(lamp, setting):
    wrong = lamp_wrong(lamp, run_on_hardware(lamp, lamp_script(lamp, setting)))
    assert not wrong, f"{lamp} under fpu {setting} on hardware: (psf, got, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_lever_value_on_hardware(setting):
    wrong = lever_wrong(run_on_hardware(PROP, lever_script(setting)))
    assert not wrong, f"fpu {setting} on hardware: (height, y, sent, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_needle_value_on_hardware(setting):
    wrong = needle_wrong(run_on_hardware(PROP, needle_script(setting)))
    assert not wrong, f"fpu {setting} on hardware: (value, out, expected) {wrong[:5]}"
