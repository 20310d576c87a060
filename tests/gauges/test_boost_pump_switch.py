"""The boost pump switch and its click, driven through the bench."""
import pefile
import pytest

from bench import GAUGES, SWITCH, after_step, call_names, calls, events, module, run, steps

TOGGLE = (GAUGES[SWITCH].sends[0], 0)  # its one event (facts/gauges.ini), with value 0
CLICK = "mouse 15 25"

# name, steps before the first click (after install), install load result,
# the calls each of three clicks makes
SOUND_CASES = [
    ("load fails at install", "", "0",
     [["trigger_key_event"]] * 3),
    ("play works", "", "1",
     [["sound_play", "trigger_key_event"]] * 3),
    ("play fails, reload 1", "sound play 0\n", "1",
     [["sound_play", "sound_load", "sound_play", "trigger_key_event"],
      ["sound_play", "trigger_key_event"], ["sound_play", "trigger_key_event"]]),
    ("play fails, reload 1, second play fails", "sound play 0 0\n", "1",
     [["sound_play", "sound_load", "sound_play", "trigger_key_event"],
      ["sound_play", "trigger_key_event"], ["sound_play", "trigger_key_event"]]),
    ("play fails, reload 0", "sound play 0\nsound load 0\n", "1",
     [["sound_play", "sound_load", "trigger_key_event"],
      ["trigger_key_event"], ["trigger_key_event"]]),
    ("play fails, reload 2", "sound play 0\nsound load 2\n", "1",
     [["sound_play", "sound_load", "trigger_key_event"],
      ["sound_play", "trigger_key_event"], ["sound_play", "trigger_key_event"]]),
    ("play fails, reload 2, next play fails too", "sound play 0 0\nsound load 2 1\n", "1",
     [["sound_play", "sound_load", "trigger_key_event"],
      ["sound_play", "sound_load", "sound_play", "trigger_key_event"],
      ["sound_play", "trigger_key_event"]]),
    ("install result 5 counts as loaded", "sound play 0\n", "5",
     [["sound_play", "sound_load", "sound_play", "trigger_key_event"],
      ["sound_play", "trigger_key_event"], ["sound_play", "trigger_key_event"]]),
]


@pytest.mark.parametrize("name,queue,install_result,expected", SOUND_CASES, ids=[c[0] for c in SOUND_CASES])
def test_click_sound_sequences(name, queue, install_result, expected):
    script = f"sound load {install_result}\ninstall\n{queue}{CLICK}\n{CLICK}\n{CLICK}\n"
    trace = run(SWITCH, script)
    install = calls(steps(trace)[1][1:], "sound_load")
    assert [c["result"] for c in install] == [int(install_result)], f"{name}: install {install}"
    clicks = [g[1:] for g in steps(trace) if g[0]["step"] == "mouse"]
    for n, (lines, want) in enumerate(zip(clicks, expected), 1):
        assert call_names(lines) == want, f"{name}, click {n}: {call_names(lines)}"
        assert events(lines) == [TOGGLE], f"{name}, click {n}: {events(lines)}"
        assert lines[-1] == {"return": 0}, f"{name}, click {n}: {lines[-1]}"
        for load in calls(lines, "sound_load"):
            assert load["id"] == 12288 and load["module"] == install[0]["module"], load
        for play in calls(lines, "sound_play"):
            assert play["arg"] == 0, play


def test_plays_the_handle_that_was_loaded():
    trace = run(SWITCH, f"install\n{CLICK}\nsound play 0\n{CLICK}\n{CLICK}\n")
    loads = calls(trace, "sound_load")
    plays = calls(trace, "sound_play")
    assert [p["handle"] for p in plays] == [loads[0]["handle"], loads[0]["handle"],
                                            loads[1]["handle"], loads[1]["handle"]]


@pytest.mark.parametrize("position,flags", [("0 0", "0"), ("-7 400", "0xffffffff"),
                                            ("29 49", "0x20000000"), ("1000 -1000", "1")])
def test_handler_ignores_position_and_flags(position, flags):
    trace = run(SWITCH, f"install\nhandler 1 {position} {flags}\n")
    lines = after_step(trace, 1)
    assert call_names(lines) == ["sound_play", "trigger_key_event"]
    assert events(lines) == [TOGGLE] and lines[-1] == {"return": 0}


@pytest.mark.parametrize("where,hits", [("0 0", True), ("29 49", True), ("15 50", False),
                                        ("30 10", False), ("15 25 0x00800000", False)])
def test_click_area(where, hits):
    trace = run(SWITCH, f"install\nmouse {where}\n")
    lines = after_step(trace, 1)
    assert (events(lines) == [TOGGLE]) == hits, f"mouse {where}: {lines}"


@pytest.mark.parametrize("install_result", [0, 1])
def test_kill_releases_last_and_keeps_the_state(install_result):
    trace = run(SWITCH, f"sound load {install_result}\ninstall\nkill\n")
    kill = after_step(trace, 2)
    assert call_names(kill) == ["mouse_list_unregister", "element_list_kill", "sound_release"]
    # the state is kept: with no install in between, a direct handler call
    # shows whether click_sound_loaded still holds the install's result (the
    # released sound then fails to play and is loaded again)
    trace = run(SWITCH, f"sound load {install_result}\ninstall\nkill\nhandler 1 5 5\n")
    names = call_names(after_step(trace, 3))
    expected = (["sound_play", "sound_load", "sound_play", "trigger_key_event"]
                if install_result else ["trigger_key_event"])
    assert names == expected, names


def test_second_install_loads_again():
    trace = run(SWITCH, "sound load 0\ninstall\nkill\ninstall\n"
                        f"sound play 0\n{CLICK}\n")
    loads = calls(trace, "sound_load")
    assert [l["result"] for l in loads[:2]] == [0, 1]
    assert loads[0]["module"] == loads[1]["module"]
    click = after_step(trace, 5)
    assert call_names(click) == ["sound_play", "sound_load", "sound_play", "trigger_key_event"]
    assert calls(click, "sound_load")[0]["module"] == loads[1]["module"]


def test_does_not_load_without_the_sound_library():
    trace, code, err = run(SWITCH, "install\n", "--without", "FSSound.dll", check=False)
    assert code != 0
    assert "FSSound.dll" in err, err
    assert calls(trace, "module_init") == []


def test_update_leaves_the_lever_to_the_host():
    trace = run(SWITCH, "install\nupdate\n")
    assert call_names(after_step(trace, 1)) == ["element_list_update"]


def test_played_sounds_are_written_out(tmp_path):
    out = tmp_path / "new" / "folder"
    trace = run(SWITCH, f"install\n{CLICK}\nsound play 0\n{CLICK}\n", "--sound-out", str(out))
    played = [p for p in calls(trace, "sound_play") if p["result"] != 0]
    files = sorted(out.iterdir())
    assert [f.name for f in files] == [f"play-{n:03d}.wav" for n in range(1, len(played) + 1)]
    pe = pefile.PE(module(SWITCH))
    [wave] = [pe.get_data(l.data.struct.OffsetToData, l.data.struct.Size)
              for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if str(t.name) == "SOUND"
              for i in t.directory.entries for l in i.directory.entries]
    assert all(f.read_bytes() == wave for f in files)
