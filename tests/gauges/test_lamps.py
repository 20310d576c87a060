"""The pressure warning lamps, driven through the bench."""
import pytest

from bench import FUEL, OIL, after_step, call_names, calls, flags_of, run, steps

LIT, DARK = 0x7, 0x40000007
BACKGROUND = 0x1

LAMPS = {FUEL: 425, OIL: 562}

# pressure (psf) as the bench's `set` takes it -> (fuel lamp, oil lamp)
WORKED_VALUES = [
    ("0.0", LIT, LIT),
    ("-0.0", LIT, LIT),
    ("-144.0", LIT, LIT),
    ("1151.0", LIT, LIT),
    ("1151.9999999999998", LIT, LIT),
    ("1152.0", DARK, LIT),
    ("1440.0", DARK, LIT),
    ("2879.0", DARK, LIT),
    ("2879.9999999999995", DARK, LIT),
    ("2880.0", DARK, DARK),
    ("4320.0", DARK, DARK),
    ("1e300", DARK, DARK),
    ("inf", DARK, DARK),
    ("-inf", LIT, LIT),
    ("nan", LIT, LIT),
]


@pytest.mark.parametrize("pressure,fuel,oil", WORKED_VALUES)
@pytest.mark.parametrize("fpu", ["double", "single", "extended"])
def test_worked_values(pressure, fuel, oil, fpu):
    for lamp, expected in ((FUEL, fuel), (OIL, oil)):
        var = LAMPS[lamp]
        trace = run(lamp, f"fpu {fpu}\ninstall\nset {var} {pressure}\nupdate\nflags\n")
        got = flags_of(trace)
        assert got == [[BACKGROUND, expected]], \
            f"{lamp} at {pressure} psf (fpu {fpu}): flags {[list(map(hex, f)) for f in got]}, expected icon {expected:#x}"


@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_lit_at_load_whatever_the_pressure(lamp):
    trace = run(lamp, f"flags\nset {LAMPS[lamp]} 100000.0\ninstall\ninitialize\ngenerate 1\ndraw\nflags\n")
    assert flags_of(trace) == [[BACKGROUND, LIT], [BACKGROUND, LIT]]


@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_update_changes_only_the_hidden_bit(lamp):
    var = LAMPS[lamp]
    trace = run(lamp, f"install\nset {var} 100000.0\nupdate\nflags\nupdate\nflags\n"
                      f"set {var} 0.0\nupdate\nflags\nupdate\nflags\n")
    assert [f[1] for f in flags_of(trace)] == [DARK, DARK, LIT, LIT]


@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_kill_and_install_keep_the_state(lamp):
    var = LAMPS[lamp]
    trace = run(lamp, f"install\nset {var} 100000.0\nupdate\nkill\nset {var} 0.0\n"
                      f"install\ninitialize\ndraw\nflags\nupdate\nflags\n")
    assert [f[1] for f in flags_of(trace)] == [DARK, LIT]


@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_each_update_reads_the_pressure_once(lamp):
    var = LAMPS[lamp]
    trace = run(lamp, f"install\nset {var} 2000.0\nupdate\nupdate\nupdate\n")
    for group in steps(trace):
        if group[0]["step"] != "update":
            continue
        names = call_names(group[1:])
        assert names == ["lookup_var"], f"{lamp} line {group[0]['line']}: {names}"
        assert calls(group, "lookup_var")[0]["var"] == var
        assert calls(group, "lookup_var")[0]["value"] == 2000.0


@pytest.mark.parametrize("lamp", [FUEL, OIL])
def test_a_click_on_the_lamp_does_nothing(lamp):
    trace = run(lamp, "install\nmouse 32 32\nmouse 10 50 0x00800000\nflags\n")
    assert all(t.get("area") is None for t in trace if "mouse" in t)
    assert call_names(after_step(trace, 1)) == []
    assert flags_of(trace) == [[BACKGROUND, LIT]]


@pytest.mark.parametrize("lamp", [FUEL, OIL])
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
