"""Each gauge's records as the bench reads them from the loaded module: the
element chain and the mouse-area table."""
import json
import subprocess

import pytest

from bench import BENCH, GAUGES, PROP, module

# The records of each kind of gauge; a gauge's variable numbers are its
# own, from the gauge table (facts/gauges.ini), by their place among the
# variables it reads.
# kind -> element chain in drawing order:
# (kind, bitmap, position, offset, flags, variable, failures, pictures)
CHAINS = {
    "pressure_lamp": lambda reads: [
        ("static_image", "0x1000", [0, 0], [0, 0], "0x00000001", None, None, 1),
        ("icon", "0x2000", [0, 0], [0, 0], "0x00000007", 0, [[20, 3]], 1),
    ],
    "prop_control": lambda reads: [
        ("static_image", "0x1000", [0, 0], [0, 0], "0x00000001", None, None, 1),
        ("needle", "0x3000", [83, 80], [80, 80], "0x00000003", reads[0], None, 1),
        ("icon", "0x2000", [0, 0], [0, 0], "0x40000003", 0, None, 1),
    ],
    "boost_pump_switch": lambda reads: [
        ("static_image", "0x1000", [0, 0], [0, 0], "0x00000001", None, None, 1),
        ("icon", "0x2000", [0, 0], [0, 0], "0x00000003", reads[0], None, 2),
    ],
}

# kind -> mouse areas: (kind, box, cursor, help identifier, mask, has a handler)
MOUSE = {
    "pressure_lamp": None,
    "prop_control": [
        ("parent", [0, 0, 0, 0], -1, 43864, "0x00000000", False),
        ("child", [65, 60, 35, 60], 5, 0, "0x20000000", True),
        ("child", [5, 20, 50, 120], 5, 0, "0x00800000", True),
        ("end_of_parent", [0, 0, 0, 0], -1, 0, "0x00000000", False),
        ("end_of_list", [0, 0, 0, 0], -1, 0, "0x00000000", False),
    ],
    "boost_pump_switch": [
        ("parent", [0, 0, 0, 0], -1, 43796, "0x00000000", False),
        ("child", [0, 0, 30, 50], 5, 0, "0x20000000", True),
        ("end_of_parent", [0, 0, 0, 0], -1, 0, "0x00000000", False),
        ("end_of_list", [0, 0, 0, 0], -1, 0, "0x00000000", False),
    ],
}


def info(gauge):
    out = subprocess.run([BENCH, "info", module(gauge), "--json"], capture_output=True,
                         text=True, check=True, timeout=60).stdout
    return json.loads(out)


@pytest.mark.parametrize("gauge", list(GAUGES))
def test_element_chain(gauge):
    d = info(gauge)
    elements = d["elements"]
    assert d["gauge"]["element_list"] != "0x00000000"
    got = [(e["kind"], e["bitmap"], e["position"], e["offset"], e["flags"], e.get("variable"),
            e["failures"], len(e["pictures"])) for e in elements]
    g = GAUGES[gauge]
    assert got == CHAINS[g.kind]([v.number for v in g.reads]), f"{gauge} ({g.kind}): {got}"
    # one element per next list, in a chain, each naming this gauge's header
    for e, after in zip(elements, elements[1:] + [None]):
        assert e["next"] == ([after["address"]] if after else []), e
        assert e["gauge"] == d["gauge"]["address"]


def test_knob_needle_fields():
    needle = info(PROP)["elements"][1]
    assert needle["host_numbers"] == [160, 80]
    assert needle["max_degrees_per_update"] == 9.0
    assert [(c["point"], c["value"]) for c in needle["calibration"]] == [([80, 160], 0.0), ([80, 0], 16384.0)]
    assert needle["callback"] is not None


@pytest.mark.parametrize("gauge", list(GAUGES))
def test_mouse_table(gauge):
    mouse = info(gauge)["mouse"]
    want = MOUSE[GAUGES[gauge].kind]
    if want is None:
        assert mouse is None, f"{gauge}: {mouse}"
        return
    got = [(a["kind"], a["box"], a["cursor"], a["help_id"], a["mouse_flags"], a["handler"] is not None)
           for a in mouse["areas"]]
    assert got == want, f"{gauge}: {got}"
    assert all(a["event"] == 0 and a["extra_data"] == 0 for a in mouse["areas"])
