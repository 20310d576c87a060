"""Module images as loaders map them, and their comparison.

An image is the module's memory from its base to its end: the headers,
each section at its place, relocated to the base it got.  Two loaders of
the same file at the same base must give the same bytes, except in the
import address table, where each binds the imports to its own functions
(the bench to its traps, gaugecheck.exe to its sound stand-in)."""
import struct
import subprocess
import tempfile
from pathlib import Path

import pefile

from bench import BENCH


def bench_image(path, base=None):
    """(base, bytes) of `gaugebench image` for the module at `path`, loaded
    at `base` (None: where the bench puts it)."""
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "image.bin"
        command = [BENCH, "image", str(path), str(out)] + ([] if base is None else ["--base", f"{base:#x}"])
        proc = subprocess.run(command, capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, f"{' '.join(command)} exited {proc.returncode}: {proc.stderr.strip()}"
        return parse_base_line(proc.stdout), out.read_bytes()


def parse_base_line(text):
    """The base from the "base 0x%08x size 0x%x" line."""
    words = text.split()
    assert len(words) == 4 and words[0] == "base" and words[2] == "size", f"not a base line: {text!r}"
    return int(words[1], 16)


def iat_slots(path):
    """{rva: "library!ordinal"} of every import address table slot."""
    pe = pefile.PE(str(path))
    slots = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        for imp in entry.imports:
            name = imp.name.decode() if imp.name else f"#{imp.ordinal}"
            slots[imp.address - pe.OPTIONAL_HEADER.ImageBase] = f"{entry.dll.decode()}!{name}"
    return slots


def reference_image(path, base):
    """The image pefile makes of the file at `base`: the headers as in the
    file (and nothing more on their page), each section's raw data at its
    address, zeros elsewhere, every relocation applied."""
    pe = pefile.PE(str(path))
    if base != pe.OPTIONAL_HEADER.ImageBase:
        pe.relocate_image(base)
    mapped = pe.get_memory_mapped_image(ImageBase=base)
    image = bytearray(pe.OPTIONAL_HEADER.SizeOfImage)
    headers = pe.OPTIONAL_HEADER.SizeOfHeaders
    image[:headers] = mapped[:headers]
    first = min(s.VirtualAddress for s in pe.sections)
    image[first:len(mapped)] = mapped[first:]
    return bytes(image)


def where(path, rva):
    """"in .data at +0x38" or "in the headers"."""
    pe = pefile.PE(str(path), fast_load=True)
    for s in pe.sections:
        if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData):
            name = s.Name.rstrip(b"\0").decode()
            return f"in {name} at +{rva - s.VirtualAddress:#x}"
    return "in the headers" if rva < pe.OPTIONAL_HEADER.SizeOfHeaders else "between sections"


def differences(path, ours, theirs, allowed=()):
    """Sentences naming each run of differing bytes outside the `allowed`
    4-byte slots (RVAs), with both sides' bytes."""
    out = []
    if len(ours) != len(theirs):
        out.append(f"sizes differ: {len(ours):#x} against {len(theirs):#x}")
    skip = {rva + i for rva in allowed for i in range(4)}
    runs, start = [], None
    for i in range(min(len(ours), len(theirs)) + 1):
        differs = i < min(len(ours), len(theirs)) and ours[i] != theirs[i] and i not in skip
        if differs and start is None:
            start = i
        elif not differs and start is not None:
            runs.append((start, i))
            start = None
    for a, b in runs:
        shown = min(b, a + 16)
        out.append(f"rva {a:#x} ({where(path, a)}), {b - a} bytes: "
                   f"{ours[a:shown].hex()} against {theirs[a:shown].hex()}")
    return out


def u32(data, rva):
    return struct.unpack_from("<I", data, rva)[0]
