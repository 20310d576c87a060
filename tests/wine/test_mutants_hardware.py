"""The mutants (tests/gauges/mutants.py) through gaugecheck.exe on real
hardware: each is caught, by the x87 tables or by the contract checks
gaugecheck.exe makes on every call, with a sentence that names it."""
import json
import math
from pathlib import Path

import pytest

from bench import FUEL, OIL, PROP, SWITCH, module
from mutants import folder
from wine import gaugecheck
from x87_tables import LAMPS, PSF_PER_PSI, lamp_script, lamp_wrong, lever_script, lever_wrong


def run_mutant(mutant, name, script, *options):
    path = Path(module(name, folder(mutant)))
    assert path.is_file(), f"{path} is missing: the build makes the mutants"
    proc = gaugecheck("run", path, "-", *options, script=script)
    return proc, [json.loads(l) for l in proc.stdout.splitlines() if l.strip().startswith("{")]


@pytest.mark.parametrize("mutant, lamp", [("fuel_threshold_ulp", FUEL), ("oil_threshold_ulp", OIL)])
def test_threshold_one_double_off(mutant, lamp):
    proc, trace = run_mutant(mutant, lamp, lamp_script(lamp, "double nearest masked"))
    assert proc.returncode == 0, proc.stderr
    wrong = lamp_wrong(lamp, trace)
    # exactly the one double between the mutant's threshold and the real one
    one_below = math.nextafter(LAMPS[lamp][1] * PSF_PER_PSI, 0)
    assert wrong == [(one_below, "0x40000007", "0x7")], f"mutant {mutant}: the lamp table on hardware gave {wrong[:5]}"


def test_lever_without_its_control_word_gives_wrong_rows():
    proc, trace = run_mutant("prop_no_x87_bracket", PROP, lever_script("extended nearest masked"))
    assert proc.returncode == 0, proc.stderr
    assert (160, 0, [(65923, 16383)], 16384) in lever_wrong(trace), "mutant prop_no_x87_bracket passed the lever table"


def test_lever_without_its_control_word_traps_or_leaves_a_flag_when_unmasked():
    """Plain x87 code leaves the inexact flag (or traps on it) under a host
    that unmasks it; the knob's own control word is what prevents that."""
    proc, _ = run_mutant("prop_no_x87_bracket", PROP, lever_script("double nearest unmasked"))
    assert proc.returncode != 0 and "mouse handler" in proc.stderr, \
        f"mutant prop_no_x87_bracket under unmasked exceptions: exit {proc.returncode}, {proc.stderr.strip()!r}"


def test_clobbered_register():
    proc, _ = run_mutant("switch_clobbers_esi", SWITCH, "install\nhandler 1 5 5\n")
    assert proc.returncode == 1 and "returned with ESI changed" in proc.stderr, \
        f"mutant switch_clobbers_esi: exit {proc.returncode}, {proc.stderr.strip()!r}"
