"""The pressure warning lamps, driven through the bench: every lamp of the
gauge table (facts/gauges.ini), each at its own threshold and variable."""
import math

import pytest

from bench import GAUGES, LAMPS, after_step, call_names, calls, flags_of, run, steps, var

LIT, DARK = 0x7, 0x40000007
BACKGROUND = 0x1


def lamp_rule(psf, threshold_psf):
    """Dark at or above the threshold; below it, and for a pressure that
    does not compare (not a number), lit."""
    return DARK if psf >= threshold_psf else LIT


# Pressures (psf) around every lamp's threshold, so that each lamp is also
# seen lit and dark at the others', and the extremes.
THRESHOLDS = sorted({GAUGES[lamp].threshold_psf for lamp in LAMPS})
PRESSURES = [0.0, -0.0, -144.0, 1e300, math.inf, -math.inf, math.nan]
for threshold in THRESHOLDS:
    PRESSURES += [threshold - 1, math.nextafter(threshold, 0), threshold, threshold + 288]
def above(lamp):
    """A pressure well above the lamp's threshold, in psf."""
    return repr(2 * GAUGES[lamp].threshold_psf)


WORKED_VALUES = [(lamp, repr(psf), lamp_rule(psf, GAUGES[lamp].threshold_psf)) for lamp in LAMPS for psf in PRESSURES]


@pytest.mark.parametrize("lamp,pressure,expected", WORKED_VALUES)
@pytest.mark.parametrize("fpu", ["double", "single", "extended"])
def test_worked_values(lamp, pressure, expected, fpu):
    trace = run(lamp, f"fpu {fpu}\ninstall\nset {var(lamp)} {pressure}\nupdate\nflags\n")
    got = flags_of(trace)
    assert got == [[BACKGROUND, expected]], \
        f"{lamp} at {pressure} psf (fpu {fpu}): flags {[list(map(hex, f)) for f in got]}, expected icon {expected:#x}"


@pytest.mark.parametrize("lamp", LAMPS)
def test_lit_at_load_whatever_the_pressure(lamp):
    trace = run(lamp, f"flags\nset {var(lamp)} {above(lamp)}\ninstall\ninitialize\ngenerate 1\ndraw\nflags\n")
    assert flags_of(trace) == [[BACKGROUND, LIT], [BACKGROUND, LIT]]


@pytest.mark.parametrize("lamp", LAMPS)
def test_update_changes_only_the_hidden_bit(lamp):
    pressure = var(lamp)
    trace = run(lamp, f"install\nset {pressure} {above(lamp)}\nupdate\nflags\nupdate\nflags\n"
                      f"set {pressure} 0.0\nupdate\nflags\nupdate\nflags\n")
    assert [f[1] for f in flags_of(trace)] == [DARK, DARK, LIT, LIT]


@pytest.mark.parametrize("lamp", LAMPS)
def test_kill_and_install_keep_the_state(lamp):
    pressure = var(lamp)
    trace = run(lamp, f"install\nset {pressure} {above(lamp)}\nupdate\nkill\nset {pressure} 0.0\n"
                      f"install\ninitialize\ndraw\nflags\nupdate\nflags\n")
    assert [f[1] for f in flags_of(trace)] == [DARK, LIT]


@pytest.mark.parametrize("lamp", LAMPS)
def test_each_update_reads_the_pressure_once(lamp):
    pressure = var(lamp)
    trace = run(lamp, f"install\nset {pressure} 2000.0\nupdate\nupdate\nupdate\n")
    for group in steps(trace):
        if group[0]["step"] != "update":
            continue
        names = call_names(group[1:])
        assert names == ["lookup_var"], f"{lamp} line {group[0]['line']}: {names}"
        assert calls(group, "lookup_var")[0]["var"] == pressure
        assert calls(group, "lookup_var")[0]["value"] == 2000.0


@pytest.mark.parametrize("lamp", LAMPS)
def test_a_click_on_the_lamp_does_nothing(lamp):
    trace = run(lamp, "install\nmouse 32 32\nmouse 10 50 0x00800000\nflags\n")
    assert all(t.get("area") is None for t in trace if "mouse" in t)
    assert call_names(after_step(trace, 1)) == []
    assert flags_of(trace) == [[BACKGROUND, LIT]]


@pytest.mark.parametrize("lamp", LAMPS)
def test_standard_routines_hand_over_the_first_element(lamp):
    trace = run(lamp, "query\ninstall\ninitialize\ngenerate 7\ndraw\nkill\n")
    expected = ["element_list_query", "element_list_install", "element_list_initialize",
                "element_list_generate", "element_list_plot", "element_list_kill"]
    got = calls(trace, *expected)
    assert [c["call"] for c in got] == expected
    first = {c["element"] for c in got}
    assert len(first) == 1, f"routines passed different elements: {first}"
    assert calls(trace, "element_list_generate")[0]["phase"] == 7
    query = after_step(trace, 0)
    assert query[-1] == {"return": 0}, f"query returned {query[-1]}"
