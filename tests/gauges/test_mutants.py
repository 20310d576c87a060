"""Each mutant (mutants.py) is caught by the bench's own checks: the x87
tables for a threshold one double off and for the lever arithmetic left to
the host's control word, the calling contract for a clobbered register.
The same mutants run through gaugecheck.exe in tests/wine/."""
import math

import pytest

from bench import PROP, SWITCH, run
from mutants import MUTANTS, folder
from x87_tables import LAMPS, PSF_PER_PSI, lamp_script, lamp_wrong, lever_script, lever_wrong


def mutant_built(mutant):
    module, _ = MUTANTS[mutant]
    if not (folder(mutant) / f"{module}.gau").is_file():
        pytest.fail(f"{folder(mutant)} holds no {module}.gau: the build makes the mutants")
    return module


LAMP_MUTANTS = [(mutant, module) for mutant, (module, _) in MUTANTS.items() if mutant.endswith("_threshold_ulp")]


@pytest.mark.parametrize("mutant, lamp", LAMP_MUTANTS)
def test_threshold_one_double_off_is_caught_by_the_lamp_table(mutant, lamp):
    mutant_built(mutant)
    wrong = lamp_wrong(lamp, run(lamp, lamp_script(lamp, "double nearest masked"), folder=folder(mutant)))
    threshold_psf = LAMPS[lamp][1] * PSF_PER_PSI
    # exactly the one double between the mutant's threshold and the real one
    assert wrong == [(math.nextafter(threshold_psf, 0), "0x40000007", "0x7")], wrong


@pytest.mark.parametrize("setting, row", [
    ("extended nearest masked", (160, 0, [(65923, 16383)], 16384)),
    ("single nearest masked", (96, 23, [(65923, 10240)], 10239)),
])
def test_lever_without_its_control_word_is_caught_by_the_lever_table(setting, row):
    mutant_built("prop_no_x87_bracket")
    wrong = lever_wrong(run(PROP, lever_script(setting), folder=folder("prop_no_x87_bracket")))
    assert row in wrong, f"under {setting}: {wrong[:5]}"


def test_lever_without_its_control_word_passes_under_the_usual_control_word():
    """The fault shows only under a host's other control words: the usual
    one is where plain x87 code looks right."""
    mutant_built("prop_no_x87_bracket")
    assert lever_wrong(run(PROP, lever_script("double nearest masked"), folder=folder("prop_no_x87_bracket"))) == []


def test_clobbered_register_is_caught_by_the_calling_contract():
    mutant_built("switch_clobbers_esi")
    trace, code, err = run(SWITCH, "install\nhandler 1 5 5\n", check=False, folder=folder("switch_clobbers_esi"))
    assert code == 1
    assert "(mouse handler) returned with ESI changed" in err and "0x0badf00d at return" in err, err
