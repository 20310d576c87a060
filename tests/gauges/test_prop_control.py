"""The propeller control knob, driven through the bench."""
import pytest

from bench import GAUGES, PROP, after_step, call_names, calls, events, flags_of, run, same_float, steps, var

# The knob's event and variables, from the gauge table (facts/gauges.ini).
[LEVER_EVENT] = GAUGES[PROP].sends
LEVER_VAR = var(PROP, "prop_lever")
FEATHERED_VAR = var(PROP, "prop_feathered")
FEATHER = -61439           # 0xFFFF1001 as a signed 32-bit value
PUSHED_IN = [0x1, 0x3, 0x40000003]
PULLED_OUT = [0x1, 0x40000003, 0x3]
KNOB_CLICK = "mouse 80 90"  # inside the feather area (65..99, 60..119)

# background height, raw pointer y given to the lever handler -> value sent (None: nothing)
LEVER = [
    (160, -10, 16384),
    (160, 0, 16384),
    (160, 1, 16226),
    (160, 20, 13233),
    (160, 52, 8192),
    (160, 78, 4096),
    (160, 103, 157),
    (160, 104, 0),
    (160, 105, 0),
    (160, 120, 0),
    (80, 0, 16384),
    (80, 26, 8192),
    (161, 0, 16282),
    (159, 0, 16328),
    # far outside the strip: (zero_row - y) * 16384 would overflow 32 bits
    (160, -200000, 16384),
    (160, 200000, 0),
    (160, -2147483648, 16384),
    (160, 2147483647, 0),
    (1, -1, 16384),          # quotient 25206.15 is clamped, not wrapped
    (1, -2147483648, 16384), # quotient beyond the 32-bit range
    (2147483647, 0, 16383),  # zero_row * 16384 beyond 32 bits
    (0, 0, None),            # no height to measure against: nothing sent
    (0, -50, None),
]


@pytest.mark.parametrize("fpu", ["double", "single", "extended"])
@pytest.mark.parametrize("height,y,expected", LEVER)
def test_lever_from_the_pointer(height, y, expected, fpu):
    trace = run(PROP, f"install\nsize 160 {height}\nfpu {fpu}\nhandler 2 30 {y} 0x00800000\n")
    handler = after_step(trace, 3)
    got = events(handler)
    want = [] if expected is None else [(LEVER_EVENT, expected)]
    assert got == want, f"height {height}, y {y}, fpu {fpu}: sent {got}, expected {want}"
    assert handler[-1] == {"return": 0}, f"height {height}, y {y}: {handler[-1]}"


def test_lever_through_the_strip_measures_from_its_top():
    # the bench hands the handler the position relative to the area (top 20)
    trace = run(PROP, "install\nmouse 30 20 0x00800000\nmouse 30 72 0x00800000\nmouse 30 124 0x00800000\n")
    assert events(trace) == [(LEVER_EVENT, 16384), (LEVER_EVENT, 8192), (LEVER_EVENT, 0)]


def test_click_pulls_out_and_pushes_in():
    trace = run(PROP, f"flags\ninstall\n{KNOB_CLICK}\nflags\n{KNOB_CLICK}\nflags\nhandler 1 -5 9999 0\nflags\n")
    assert flags_of(trace) == [PUSHED_IN, PULLED_OUT, PUSHED_IN, PULLED_OUT]
    for n in (2, 4, 6):
        lines = after_step(trace, n)
        assert events(lines) == [], f"step {n} sent {events(lines)}"
        assert lines[-1] == {"return": 0}


def test_lever_strip_is_ignored_while_pulled_out():
    trace = run(PROP, f"install\n{KNOB_CLICK}\nmouse 30 40 0x00800000\nhandler 2 0 0 0x00800000\n")
    for n in (2, 3):
        lines = after_step(trace, n)
        assert events(lines) == [] and lines[-1] == {"return": 0}, lines


# value of prop_feathered -> does an update send the feather value while pulled out
FEATHER_CHECK = [
    ("0.0", True),
    ("-0.0", True),
    ("nan", True),
    ("1.0", False),
    ("-1.0", False),
    ("5e-324", False),
    ("inf", False),
    ("-inf", False),
]


@pytest.mark.parametrize("check,sends", FEATHER_CHECK)
def test_feather_value_at_update(check, sends):
    trace = run(PROP, f"install\nset {FEATHERED_VAR} {check}\nupdate\n{KNOB_CLICK}\nupdate\nupdate\n")
    pushed, pulled, again = (after_step(trace, n) for n in (2, 4, 5))
    assert events(pushed) == [], f"{FEATHERED_VAR}={check}, pushed in: {events(pushed)}"
    want = [(LEVER_EVENT, FEATHER)] if sends else []
    assert events(pulled) == want and events(again) == want, \
        f"{FEATHERED_VAR}={check}, pulled out: {events(pulled)}, {events(again)}"
    assert call_names(pulled)[:2] == ["element_list_update", "lookup_var"]
    assert calls(pulled, "lookup_var")[0]["var"] == FEATHERED_VAR


def test_feather_value_resumes_when_feathered_returns_to_zero():
    trace = run(PROP, f"install\n{KNOB_CLICK}\nupdate\nset {FEATHERED_VAR} 1.0\nupdate\n"
                      f"set {FEATHERED_VAR} 0.0\nupdate\n")
    assert [events(after_step(trace, n)) for n in (2, 4, 6)] == \
        [[(LEVER_EVENT, FEATHER)], [], [(LEVER_EVENT, FEATHER)]]


@pytest.mark.parametrize("clicks", [0, 1])
def test_kill_sends_full_lever_and_keeps_the_state(clicks):
    trace = run(PROP, "install\n" + f"{KNOB_CLICK}\n" * clicks + "kill\nflags\ninstall\nflags\nupdate\n")
    kill = after_step(trace, 1 + clicks)
    assert events(kill) == [(LEVER_EVENT, 16384)]
    assert call_names(kill) == ["mouse_list_unregister", "element_list_kill", "trigger_key_event"]
    state = PULLED_OUT if clicks else PUSHED_IN
    assert flags_of(trace) == [state, state]
    update = after_step(trace, 5 + clicks)
    assert events(update) == ([(LEVER_EVENT, FEATHER)] if clicks else [])


def test_install_does_only_the_mouse_steps():
    trace = run(PROP, "install\n")
    assert call_names(after_step(trace, 0)) == [
        "element_list_install", "mouse_list_install", "mouse_list_register"]


# prop_lever -> what the needle's value callback returns
NEEDLE = [
    ("16384.0", "16384.0"),
    ("20000.0", "16384.0"),
    ("16384.000000000004", "16384.0"),
    ("inf", "16384.0"),
    ("8192.5", "8192.5"),
    ("0.0", "0.0"),
    ("-0.0", "-0.0"),
    ("-61439.0", "-61439.0"),
    ("-inf", "-inf"),
    ("nan", "nan"),
]


@pytest.mark.parametrize("value_in,value_out", NEEDLE)
def test_needle_value(value_in, value_out):
    trace = run(PROP, f"install\nset {LEVER_VAR} {value_in}\nupdate\nupdate\n")
    cbs = calls(trace, "value_callback")
    assert len(cbs) == 2, cbs
    for cb in cbs:
        assert cb["var"] == LEVER_VAR
        assert same_float(cb["in"], value_in) and same_float(cb["out"], value_out), \
            f"{value_in}: callback got {cb['in']}, returned {cb['out']}, expected {value_out}"
