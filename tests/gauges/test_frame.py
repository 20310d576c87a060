"""What every module shares: loading, binding, the standard routines and the
mouse-area install and kill steps, driven through the bench."""
import pytest

from bench import ALL_GAUGES, GAUGES, call_names, calls, run, steps

# The gauges that take pointer input: those of the kinds with mouse areas.
WITH_MOUSE = [m for m, g in GAUGES.items() if g.kind in ("prop_control", "boost_pump_switch")]


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_load_and_unload_without_using_the_gauge(gauge):
    trace = run(gauge, "unload\n")
    lifecycle = [(t["call"], t.get("reason"), t.get("return")) for t in calls(trace)]
    assert lifecycle == [("DllMain", 1, 1), ("module_init", None, None),
                         ("module_deinit", None, None), ("DllMain", 0, 1)], lifecycle


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_relocated_module_behaves_the_same(gauge):
    script = "install\ninitialize\nupdate\nmouse 15 25\nmouse 80 90\nflags\nkill\n"
    at_home = run(gauge, script)
    moved = run(gauge, script, "--base", "0x20000000")
    strip = lambda trace: [{k: v for k, v in t.items() if k not in ("element", "module", "table", "gauge")}
                           for t in trace]
    assert strip(moved) == strip(at_home)
    installs = calls(moved, "element_list_install")
    assert installs and installs[0]["module"] == "0x20000000"


@pytest.mark.parametrize("gauge", WITH_MOUSE)
def test_mouse_install_and_kill_steps(gauge):
    trace = run(gauge, "install\nkill\n")
    install, kill = [g[1:] for g in steps(trace)]
    assert call_names(install)[:3] == ["element_list_install", "mouse_list_install",
                                       "mouse_list_register"]
    size = calls(install, "mouse_list_install")[0]["size"]
    assert size == list(GAUGES[gauge].size), f"{gauge}: the table's size is {GAUGES[gauge].size}"
    assert call_names(kill)[:2] == ["mouse_list_unregister", "element_list_kill"]
    table = calls(install, "mouse_list_install")[0]["table"]
    assert calls(install, "mouse_list_register")[0]["table"] == table
    assert calls(kill, "mouse_list_unregister")[0]["table"] == table


@pytest.mark.parametrize("gauge", WITH_MOUSE)
def test_no_handler_runs_after_kill(gauge):
    trace = run(gauge, "install\nkill\nmouse 80 90\nmouse 15 25\nmouse 20 40 0x00800000\n")
    for group in steps(trace)[2:]:
        assert group[1].get("area") is None, group
        assert call_names(group[1:]) == [], group
