"""The built modules as the host's machines and loaders of their day need
them: Pentium (P5) instructions and the x87 only, read-only constants,
Windows 95-XP header fields, no import directory where nothing is
imported.  Read with independent tools: Capstone and pefile."""
import json
import os
import struct
import subprocess

import capstone
import capstone.x86 as x86
import pefile
import pytest

from bench import ALL_GAUGES, BENCH, CONTRACT_FIXTURES, GAUGES, PROP, module

# Instruction groups and instructions a Pentium with an x87 does not have.
NEWER_GROUPS = {
    x86.X86_GRP_CMOV: "CMOV", x86.X86_GRP_MMX: "MMX", x86.X86_GRP_3DNOW: "3DNow!",
    x86.X86_GRP_SSE1: "SSE", x86.X86_GRP_SSE2: "SSE2", x86.X86_GRP_SSE3: "SSE3", x86.X86_GRP_SSSE3: "SSSE3",
    x86.X86_GRP_SSE41: "SSE4.1", x86.X86_GRP_SSE42: "SSE4.2", x86.X86_GRP_SSE4A: "SSE4a",
    x86.X86_GRP_AVX: "AVX", x86.X86_GRP_AVX2: "AVX2", x86.X86_GRP_AVX512: "AVX-512",
    x86.X86_GRP_BMI: "BMI", x86.X86_GRP_BMI2: "BMI2", x86.X86_GRP_FMA: "FMA", x86.X86_GRP_F16C: "F16C",
}
NEWER_INSTRUCTIONS = {
    x86.X86_INS_FCOMI: "FCOMI", x86.X86_INS_FCOMIP: "FCOMI", x86.X86_INS_FUCOMI: "FCOMI",
    x86.X86_INS_FUCOMIP: "FCOMI", x86.X86_INS_FISTTP: "SSE3", x86.X86_INS_UD2: "P6",
    x86.X86_INS_RDPMC: "P6", x86.X86_INS_SYSENTER: "Pentium II", x86.X86_INS_FXSAVE: "Pentium II",
    x86.X86_INS_FXRSTOR: "Pentium II", x86.X86_INS_POPCNT: "SSE4.2", x86.X86_INS_LZCNT: "ABM",
    x86.X86_INS_TZCNT: "BMI", x86.X86_INS_MOVBE: "MOVBE", x86.X86_INS_LFENCE: "SSE2",
    x86.X86_INS_MFENCE: "SSE2", x86.X86_INS_SFENCE: "SSE", x86.X86_INS_CLFLUSH: "SSE2",
}
for name in ("FCMOVB", "FCMOVBE", "FCMOVE", "FCMOVNB", "FCMOVNBE", "FCMOVNE", "FCMOVNU", "FCMOVU"):
    NEWER_INSTRUCTIONS[getattr(x86, "X86_INS_" + name)] = "FCMOV"


def routines(path):
    """{address: name} of every routine the module hands the host, from the
    bench's reading of its records, plus the library entry."""
    info = json.loads(subprocess.run([BENCH, "info", str(path), "--json"], capture_output=True, text=True,
                                     check=True, timeout=60).stdout)
    found = {int(info["preferred_base"], 16) + int(info["entry_rva"], 16): "library entry"}

    def add(text, name):
        address = int(str(text).split()[0], 16)
        if address:
            found.setdefault(address, name)

    for slot in ("module_init", "module_deinit"):
        add(info["linkage"][slot], slot)
    for slot in ("query", "install", "initialize", "update", "generate", "draw", "kill"):
        add(info["gauge"][slot], f"gauge {slot}")
    for element in info["elements"]:
        if element.get("callback"):
            add(element["callback"], "value callback")
    for i, area in enumerate(info.get("mouse") or []):
        if isinstance(area, dict) and area.get("handler"):
            add(area["handler"], f"mouse handler {i}")
    return found


def routine_of(address, known):
    starts = [a for a in known if a <= address]
    return known[max(starts)] if starts else "code before the first routine"


def offending_instructions(path):
    """[(address, mnemonic, extension, routine)] in every executable section."""
    pe = pefile.PE(str(path))
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
    md.detail = True
    known = routines(path)
    found = []
    for section in pe.sections:
        if not section.Characteristics & 0x20000000:  # IMAGE_SCN_MEM_EXECUTE
            continue
        code = section.get_data()[:section.Misc_VirtualSize]
        start = pe.OPTIONAL_HEADER.ImageBase + section.VirtualAddress
        for insn in md.disasm(code, start):
            ext = NEWER_INSTRUCTIONS.get(insn.id)
            if ext is None:
                ext = next((NEWER_GROUPS[g] for g in insn.groups if g in NEWER_GROUPS), None)
            if ext is None and insn.id == x86.X86_INS_NOP and insn.size > 1 and insn.bytes[0] == 0x0F:
                ext = "long NOP"
            if ext:
                found.append((f"{insn.address:#010x}", insn.mnemonic.upper(), ext, routine_of(insn.address, known)))
    return found


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_every_instruction_runs_on_a_pentium(gauge):
    bad = offending_instructions(module(gauge))
    assert not bad, f"{gauge}: instructions a Pentium with an x87 lacks: " + \
        "; ".join(f"{m} ({e}) at {a} in {r}" for a, m, e, r in bad)


def test_the_check_finds_an_offending_instruction():
    path = CONTRACT_FIXTURES / "breaks_uses_cmov.gau"
    if not path.exists():
        pytest.skip(f"{path} is built with the bench's tests")
    # every contract fixture carries all the rule-breaking routines; in this
    # one the update routine is the CMOV one
    bad = offending_instructions(path)
    assert bad[0][1:] == ("CMOVE", "CMOV", "gauge update"), bad
    assert {m for _, m, _, _ in bad} == {"CMOVE", "FCOMIP", "ADDSD", "EMMS", "STMXCSR", "LDMXCSR"}, bad


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_header_fields_of_a_windows_95_to_xp_dll(gauge):
    pe = pefile.PE(module(gauge))
    oh = pe.OPTIONAL_HEADER
    assert oh.Subsystem == 2, f"subsystem {oh.Subsystem}, not Windows GUI (2)"
    assert (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion) == (4, 0)
    assert (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion) == (4, 0)
    assert hasattr(pe, "DIRECTORY_ENTRY_BASERELOC") and pe.DIRECTORY_ENTRY_BASERELOC, "relocations dropped"
    imports = pe.OPTIONAL_HEADER.DATA_DIRECTORY[1]
    names = [s.Name.rstrip(b"\0") for s in pe.sections]
    if GAUGES[gauge].imports:  # the table's: FSSound.dll
        assert imports.VirtualAddress and b".idata" in names
        # descriptors up to the all-zero one: FSSound.dll and nothing else
        rva = imports.VirtualAddress
        descriptors = []
        while True:
            d = struct.unpack("<5I", pe.get_data(rva, 20))
            if d == (0, 0, 0, 0, 0):
                break
            descriptors.append(pe.get_string_at_rva(d[3]))
            rva += 20
        assert descriptors == [library.encode() for library in GAUGES[gauge].imports]
    else:
        assert (imports.VirtualAddress, imports.Size) == (0, 0), "an import directory in a module that imports nothing"
        assert b".idata" not in names


# The module's double constants, by value, that must sit in read-only data,
# and whether the value may also stand in a record (which the host writes,
# so records stay in .data: the knob's calibration holds 16384.0 too).
CONSTANTS = {
    **{m: [(144.0, False), (g.threshold_psi, False), (g.threshold_psf, False)]
       for m, g in GAUGES.items() if g.kind == "pressure_lamp"},
    PROP: [(0.65, False), (16384.0, True)],
}


@pytest.mark.parametrize("gauge", sorted(CONSTANTS))
def test_constants_are_read_only(gauge):
    pe = pefile.PE(module(gauge))
    by_name = {s.Name.rstrip(b"\0"): s for s in pe.sections}
    rdata = by_name[b".rdata"]
    assert rdata.Characteristics & 0x40000000, ".rdata is not readable"
    assert not rdata.Characteristics & 0x80000000, ".rdata is writable"
    for value, in_records in CONSTANTS[gauge]:
        packed = struct.pack("<d", value)
        assert packed in rdata.get_data(), f"{value} is not in .rdata"
        if not in_records:
            assert packed not in by_name[b".data"].get_data(), f"{value} is in the writable .data"


def test_a_stray_write_to_a_constant_faults():
    # the bench maps .rdata read-only, as Windows does: the host may not
    # write a record there either (lookup_var is refused)
    path = CONTRACT_FIXTURES / "breaks_readonly_variable.gau"
    if not path.exists():
        pytest.skip(f"{path} is built with the bench's tests")
    proc = subprocess.run([BENCH, "run", str(path), "-"], input="update\n", capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 1
    assert "lookup_var: the variable record" in proc.stderr and "is not in writable memory" in proc.stderr, \
        proc.stderr
