"""The mutants (tests/gauges/mutants.py) through gaugecheck.exe on the
second host: each is caught, by the x87 tables or by the contract checks
gaugecheck.exe makes on every call, with a sentence that names it."""
import json
import math
from pathlib import Path

from bench import PROP, SWITCH, module
from mutants import MUTANTS, folder
from second_host import Job, result
from x87_tables import LAMPS, PSF_PER_PSI, lamp_script, lamp_wrong, lever_script, lever_wrong

# Every lamp's threshold mutant (one a lamp of the gauge table): job -> lamp.
LAMP_RUNS = {f"mutant-{m}": lamp for m, (lamp, _) in MUTANTS.items() if m.endswith("_threshold_ulp")}
# job: (mutant, module, script)
RUNS = {
    **{job: (job[len("mutant-"):], lamp, lamp_script(lamp, "double nearest masked"))
       for job, lamp in LAMP_RUNS.items()},
    "mutant-lever-extended": ("prop_no_x87_bracket", PROP, lever_script("extended nearest masked")),
    "mutant-lever-unmasked": ("prop_no_x87_bracket", PROP, lever_script("double nearest unmasked")),
    "mutant-switch_clobbers_esi": ("switch_clobbers_esi", SWITCH, "install\nhandler 1 5 5\n"),
}


def jobs():
    return [Job(name, ["run", Path(module(gauge, folder(mutant))), "-"], stdin=script)
            for name, (mutant, gauge, script) in RUNS.items()]


def run_of(name):
    got = result(name)
    return got, [json.loads(l) for l in got.stdout.splitlines() if l.strip().startswith("{")]


def test_threshold_one_double_off():
    for name, lamp in LAMP_RUNS.items():
        got, trace = run_of(name)
        assert got.returncode == 0, f"{name}: {got.stderr}"
        # exactly the one double between the mutant's threshold and the real one
        one_below = math.nextafter(LAMPS[lamp][1] * PSF_PER_PSI, 0)
        wrong = lamp_wrong(lamp, trace)
        assert wrong == [(one_below, "0x40000007", "0x7")], f"{name}: the lamp table on the second host gave {wrong[:5]}"


def test_lever_without_its_control_word_gives_wrong_rows():
    got, trace = run_of("mutant-lever-extended")
    assert got.returncode == 0, got.stderr
    assert (160, 0, [(65923, 16383)], 16384) in lever_wrong(trace), "mutant prop_no_x87_bracket passed the lever table"


def test_lever_without_its_control_word_traps_or_leaves_a_flag_when_unmasked():
    """Plain x87 code leaves the inexact flag (or traps on it) under a host
    that unmasks it; the knob's own control word is what prevents that."""
    got, _ = run_of("mutant-lever-unmasked")
    assert got.returncode != 0 and "mouse handler" in got.stderr, \
        f"mutant prop_no_x87_bracket under unmasked exceptions: exit {got.returncode}, {got.stderr.strip()!r}"


def test_clobbered_register():
    got, _ = run_of("mutant-switch_clobbers_esi")
    assert got.returncode == 1 and "returned with ESI changed" in got.stderr, \
        f"mutant switch_clobbers_esi: exit {got.returncode}, {got.stderr.strip()!r}"
