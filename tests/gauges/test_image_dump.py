"""The bench's image of each module (`gaugebench image`), at its preferred
base and away from it, against pefile's own mapping and relocation of the
file: the same bytes everywhere but in the import address table, which the
bench fills with its own functions.  The gaugecheck.exe tests compare a real
Windows loader's image with this one."""
import pytest

from bench import ALL_GAUGES, SWITCH, module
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
