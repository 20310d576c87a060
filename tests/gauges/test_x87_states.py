"""Double-precision results under every x87 state a host may leave.

The host runs the modules with whatever control word it has set: precision
24, 53 or 64 bits, any rounding, exceptions masked or not.  Each result the
gauges define in double precision is worked out with Python's floats (IEEE
doubles, the reference; the tables are in x87_tables.py) and compared with
what the module gives in the bench under each of the 24 control words.
"""
import pytest

from bench import LAMPS, PROP, run
from x87_tables import (SETTINGS, lamp_script, lamp_wrong, lever_script, lever_wrong, needle_script,
                        needle_wrong)


@pytest.mark.parametrize("setting", SETTINGS)
@pytest.mark.parametrize("lamp", LAMPS)
def test_lamp_decision_equals_double_precision_steps(lamp, setting):
    wrong = lamp_wrong(lamp, run(lamp, lamp_script(lamp, setting)))
    assert not wrong, f"{lamp} under fpu {setting}: (psf, got, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_lever_value_equals_double_precision_steps(setting):
    wrong = lever_wrong(run(PROP, lever_script(setting)))
    assert not wrong, f"fpu {setting}: (height, y, sent, expected) {wrong[:5]}"


@pytest.mark.parametrize("setting", SETTINGS)
def test_needle_value_equals_double_precision_steps(setting):
    wrong = needle_wrong(run(PROP, needle_script(setting)))
    assert not wrong, f"fpu {setting}: (value, out, expected) {wrong[:5]}"
