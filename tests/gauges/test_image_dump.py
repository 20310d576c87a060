"""The bench's image of each module (`gaugebench image`), at its preferred
base and away from it, against pefile's own mapping and relocation of the
file: the same bytes everywhere but in the import address table, which the
bench fills with its own functions.  The gaugecheck.exe tests compare a real
Windows loader's image with this one."""
import os
import subprocess
from pathlib import Path

import pytest

from bench import ALL_GAUGES, BENCH, OIL, PROP, SWITCH, module
from images import bench_image, differences, iat_slots, reference_image, u32

# Where Wine put the switch by itself (its preferred base was taken), and
# two more places away from every module's own.
AWAY = [0x00F60000, 0x10000000, 0x7FF00000]


@pytest.mark.parametrize("base", [None] + AWAY, ids=["preferred"] + [f"{b:#010x}" for b in AWAY])
@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_bench_image_is_the_file_mapped_and_relocated(gauge, base):
    path = module(gauge)
    got_base, image = bench_image(path, base)
    if base is not None:
        assert got_base == base, f"{gauge}: asked for {base:#x}, loaded at {got_base:#x}"
    reference = reference_image(path, got_base)
    slots = iat_slots(path)
    wrong = differences(path, image, reference, allowed=slots)
    assert not wrong, f"{gauge} at {got_base:#010x}: the bench's image differs from pefile's:\n" + "\n".join(wrong)
    # the slots hold the bench's functions, one each
    bound = [u32(image, rva) for rva in slots]
    assert len(set(bound)) == len(bound) and all(bound), f"{gauge}: import slots {[hex(b) for b in bound]}"


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_relocation_moves_every_fixup_and_nothing_else(gauge):
    """Away from its base an image differs from the one at its base exactly
    in the relocated words (the check above would pass on an image that was
    never relocated if pefile had not relocated either)."""
    path = module(gauge)
    preferred, at_home = bench_image(path)
    away, moved = bench_image(path, AWAY[0])
    reference_home, reference_away = reference_image(path, preferred), reference_image(path, away)
    changed = {i for i in range(len(at_home)) if at_home[i] != moved[i]}
    expected = {i for i in range(len(reference_home)) if reference_home[i] != reference_away[i]}
    slots = {rva + i for rva in iat_slots(path) for i in range(4)}
    assert expected, f"{gauge}: pefile relocated nothing"
    assert changed - slots == expected - slots, \
        f"{gauge}: moved bytes not relocated {sorted(expected - changed)[:8]}, changed bytes no relocation " \
        f"names {sorted(changed - expected - slots)[:8]}"


def test_a_wrong_byte_is_named():
    path = module(SWITCH)
    _, image = bench_image(path)
    spoiled = bytearray(image)
    spoiled[0x1010] ^= 0xFF
    wrong = differences(path, bytes(spoiled), image, allowed=iat_slots(path))
    assert len(wrong) == 1 and wrong[0].startswith("rva 0x1010 (in .text at +0x10), 1 bytes"), wrong


# `image` run where it should not write: the arguments after the command
# (MODULE is a copy of the oil lamp in the test's folder, DIR that folder)
# -> the one line on standard error; the module is left as it was.
WRITE_REFUSALS = [
    ("over the module itself", ["MODULE", "MODULE"],
     "cannot write MODULE: it is the module MODULE itself, which the image would replace"),
    ("over the module by another spelling", ["MODULE", "DIR/./oil.gau"],
     "cannot write DIR/./oil.gau: it is the module MODULE itself, which the image would replace"),
    ("over a hard link to the module", ["MODULE", "DIR/link.gau"],
     "cannot write DIR/link.gau: it is the module MODULE itself, which the image would replace"),
    ("onto a full disk", ["MODULE", "/dev/full"], "cannot write /dev/full: No space left on device"),
    ("onto a folder", ["MODULE", "DIR"], "cannot write DIR: Is a directory"),
]


@pytest.mark.parametrize("name,args,expected", WRITE_REFUSALS, ids=[r[0] for r in WRITE_REFUSALS])
def test_image_names_why_it_does_not_write(name, args, expected, tmp_path):
    copy = tmp_path / "oil.gau"
    copy.write_bytes(Path(module(OIL)).read_bytes())
    os.link(copy, tmp_path / "link.gau")
    words = [a.replace("MODULE", str(copy)).replace("DIR", str(tmp_path)) for a in args]
    proc = subprocess.run([BENCH, "image", *words], capture_output=True, text=True, timeout=60)
    want = expected.replace("MODULE", str(copy)).replace("DIR", str(tmp_path))
    assert (proc.returncode, proc.stderr, proc.stdout) == (1, want + "\n", ""), name
    assert copy.read_bytes() == Path(module(OIL)).read_bytes(), f"{name}: the module was changed"


# --base for `run` and `image`: only what a 32-bit Windows could give a DLL
# (a multiple of 64 KiB, from 64 KiB to below 2 GB, and clear of the bench's
# own memory); every refusal names its rule and exits 2, as a bad value does.
BASE_ROWS = [
    ("0", OIL, "--base 0 lies in the first 64 KiB, where Windows maps nothing"),
    ("1", OIL, "--base 1 is not a multiple of 64 KiB (0x10000), as every DLL's base on Windows is"),
    ("0x20001000", OIL, "--base 0x20001000 is not a multiple of 64 KiB (0x10000), as every DLL's base on Windows is"),
    ("0x10000", OIL, "--base 0x10000 lies in the bench's own memory (the host's records and the stack, up to "
                     "0x004fffff); a base from 0x00500000 up is free"),
    ("0x80000000", OIL, "--base 0x80000000 lies in the upper 2 GB, which a 32-bit Windows keeps for the system; a "
                        "DLL's base lies below 0x80000000"),
    ("0xffff0000", OIL, "--base 0xffff0000 lies in the upper 2 GB, which a 32-bit Windows keeps for the system; a "
                        "DLL's base lies below 0x80000000"),
    ("0x7fff0000", PROP, f"cannot load {PROP}.gau: its image of 110592 bytes would run from the base 0x7fff0000 past "
                         "0x80000000, the end of the 2 GB a 32-bit Windows gives a program"),
    ("4294967296", OIL, "--base 4294967296 is out of range (0 to 4294967295)"),
]


@pytest.mark.parametrize("command", ["run", "image"])
@pytest.mark.parametrize("base,gauge,expected", BASE_ROWS, ids=[r[0] for r in BASE_ROWS])
def test_a_base_windows_would_not_give_is_refused(command, base, gauge, expected, tmp_path):
    words = [module(gauge)] + (["-"] if command == "run" else [str(tmp_path / "image.bin")])
    proc = subprocess.run([BENCH, command, *words, "--base", base], input="install\n", capture_output=True,
                          text=True, timeout=60)
    assert (proc.returncode, proc.stderr.splitlines()[0]) == (2, "gaugebench: " + expected), f"{command} {base}"
    assert proc.stdout == "" and not (tmp_path / "image.bin").exists(), f"{command} {base}: {proc.stdout!r}"
