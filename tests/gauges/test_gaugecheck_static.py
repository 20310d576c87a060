"""gaugecheck.exe as the machines it is for need it, read with independent
tools (pefile, Capstone): P5 instructions and the x87 only, a Windows 95
console program, kernel32 functions that Windows 95 has and nothing else;
its FSSound.dll stand-in, its self-test cases and the pack's sums as they
were built in."""
import hashlib
from pathlib import Path

import capstone
import pefile
import pytest

from bench import ALL_GAUGES, DIST
from test_period_binaries import NEWER_GROUPS, NEWER_INSTRUCTIONS

EXE = DIST / "gaugecheck.exe"
CASES = Path(__file__).resolve().parents[2] / "selftest"

# Functions of Windows 95's KERNEL32.DLL that gaugecheck may use (all of
# them there since the first release); a new import must be checked
# against Windows 95 before it joins this list.
WINDOWS_95_KERNEL32 = {
    "CloseHandle", "CreateDirectoryA", "CreateFileA", "DeleteFileA", "ExitProcess", "FindResourceA",
    "FreeLibrary", "GetCommandLineA", "GetCurrentProcessId", "GetFileAttributesA", "GetFullPathNameA",
    "GetLastError", "GetModuleFileNameA", "GetProcAddress", "GetProcessHeap", "GetStdHandle", "GetTempPathA",
    "HeapAlloc", "HeapFree", "HeapSize", "LoadLibraryA", "LoadResource", "LockResource", "ReadFile",
    "RemoveDirectoryA", "SetErrorMode", "SetLastError", "SizeofResource", "VirtualAlloc", "VirtualFree",
    "VirtualQuery", "WriteFile", "GetModuleHandleA", "QueryPerformanceCounter", "QueryPerformanceFrequency",
    "FindFirstFileA", "FindNextFileA", "FindClose", "GetTickCount",
    # the exception handler's unwinding, a stack guard put back, ending
    # inside the loader, an own check's non-continuable exception
    "RtlUnwind", "VirtualProtect", "TerminateProcess", "GetCurrentProcess", "RaiseException",
    # stale temporary folders, files read whole, the report file
    "OpenProcess", "GetFileSize", "FlushFileBuffers",
    # text for a console in its own code page, and whether the console is
    # the program's own
    "GetFileType", "GetACP", "GetConsoleOutputCP", "MultiByteToWideChar", "WideCharToMultiByte",
    "GetConsoleScreenBufferInfo",
    # where Windows finds FSSound.dll for the simulator (its system and
    # Windows folders, PATH), and which Windows the self-test ran on
    "GetSystemDirectoryA", "GetWindowsDirectoryA", "GetEnvironmentVariableA", "GetVersionExA",
}


@pytest.fixture(scope="module")
def exe():
    if not EXE.exists():
        pytest.fail(f"{EXE} is not built (the modules' cross build makes it)")
    return pefile.PE(str(EXE))


def rcdata(pe, name):
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id != pefile.RESOURCE_TYPE["RT_RCDATA"]:
            continue
        for entry in rtype.directory.entries:
            if entry.name is not None and str(entry.name) == name:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def beyond_p5(pe):
    """[(address, instruction, extension)] in every executable section."""
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
    md.detail = True
    found = []
    for section in pe.sections:
        if not section.Characteristics & 0x20000000:
            continue
        code = section.get_data()[:section.Misc_VirtualSize]
        base = pe.OPTIONAL_HEADER.ImageBase + section.VirtualAddress
        at = 0
        while at < len(code):
            decoded = False
            for ins in md.disasm(code[at:], base + at):
                decoded = True
                ext = NEWER_INSTRUCTIONS.get(ins.id) or next(
                    (NEWER_GROUPS[g] for g in ins.groups if g in NEWER_GROUPS), None)
                if ext:
                    found.append((hex(ins.address), f"{ins.mnemonic} {ins.op_str}", ext))
                at = ins.address - base + ins.size
            if not decoded:
                at += 1  # a byte Capstone cannot decode: go on after it
    return found


def test_pentium_instructions_only(exe):
    assert beyond_p5(exe) == []


def test_standin_pentium_instructions_only(exe):
    standin = pefile.PE(data=rcdata(exe, "FSSOUND_STANDIN"))
    assert beyond_p5(standin) == []


def test_windows_95_console_program(exe):
    h, o = exe.FILE_HEADER, exe.OPTIONAL_HEADER
    got = (h.Machine, o.Subsystem, o.MajorOperatingSystemVersion, o.MinorOperatingSystemVersion,
           o.MajorSubsystemVersion, o.MinorSubsystemVersion)
    assert got == (0x14C, 3, 4, 0, 4, 0), f"machine, subsystem, OS and subsystem versions: {got}"
    assert not hasattr(exe, "DIRECTORY_ENTRY_TLS"), "a TLS directory (no C runtime needs one)"


def test_imports_only_windows_95_kernel32(exe):
    imports = {(d.dll.decode().upper(), (i.name or b"").decode()) for d in exe.DIRECTORY_ENTRY_IMPORT for i in d.imports}
    assert {dll for dll, _ in imports} == {"KERNEL32.DLL"}
    assert {name for _, name in imports} - WINDOWS_95_KERNEL32 == set()


def test_standin_exports_the_sound_ordinals(exe):
    standin = pefile.PE(data=rcdata(exe, "FSSOUND_STANDIN"))
    exports = {e.ordinal: (e.name or b"").decode() for e in standin.DIRECTORY_ENTRY_EXPORT.symbols}
    assert exports == {1: "gaugecheck_bind", 7: "", 9: "", 14: ""}
    assert not hasattr(standin, "DIRECTORY_ENTRY_IMPORT"), "the stand-in imports nothing"


def test_version_resource_is_the_packs(exe):
    version = (Path(__file__).resolve().parents[2] / "VERSION").read_text().strip()
    fixed = exe.VS_FIXEDFILEINFO[0]
    numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xffff, fixed.FileVersionLS >> 16)
    assert ".".join(map(str, numbers)) == version
    strings = {k.decode(): v.decode() for info in exe.FileInfo[0] if hasattr(info, "StringTable")
               for table in info.StringTable for k, v in table.entries.items()}
    assert strings["FileVersion"] == version and strings["ProductVersion"] == version, strings


def test_built_in_cases_are_the_repository_cases(exe):
    """Each script of selftest/ after its "#! case NAME/FILE" line, in the
    order of their paths."""
    want = b""
    for path in sorted(CASES.glob("*/*.txt"), key=lambda p: p.relative_to(CASES).as_posix()):
        text = path.read_bytes()
        want += f"#! case {path.relative_to(CASES).as_posix()}\n".encode() + text + (b"" if text.endswith(b"\n") else b"\n")
    assert rcdata(exe, "SELFTEST_CASES") == want


def test_built_in_sums_are_the_modules(exe):
    """The SHA-256 of each module as the build made it, in sha256sum's
    form: the self-test tells a copy that is not this pack's by them."""
    want = "".join(f"{hashlib.sha256((DIST / f'{g}.gau').read_bytes()).hexdigest()}  {g}.gau\n" for g in ALL_GAUGES)
    assert rcdata(exe, "PACK_SUMS").decode() == want
