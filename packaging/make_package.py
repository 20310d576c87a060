"""Writes the add-on archive from a dist folder that holds the built modules
(*.gau), the sample panel (panel/) and the pictures (previews/*.png):

    Wexa_Gauges-VERSION.zip
        readme.txt    from packaging/readme.txt.in, CRLF line ends
        SHA256SUMS    the sum of every other file, sha256sum's format
        Gauges/       the modules
        Panel/        panel.cfg and its background
        previews/     the pictures

The same inputs always give the same bytes: entries in one fixed order, each
with the same timestamp (SOURCE_DATE_EPOCH) and attributes.

The readme's CPU and Windows lines are measured from the modules (their
instructions, read with the cross binutils' objdump, and their PE headers),
so they say what the files in the archive actually need; they are wrapped
to the readme's 78 columns, and a readme line that is longer or not plain
ASCII stops the packaging.

    make_package.py DIST VERSION TEMPLATE
"""
import hashlib
import os
import re
import subprocess
import sys
import textwrap
import time
import zipfile
from pathlib import Path

import pefile

OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")

# Instructions beyond the Pentium (P5) with its x87 FPU, by the feature that
# brought them in, oldest first.
P6_MNEMONIC = re.compile(r"^(cmov[a-z]+|fcmov[a-z]+|fcomip?|fucomip?|nop[lw])$")
SSE2_MNEMONIC = re.compile(r"(sd|pd|dq|2sd|2pd|sd2si|sd2ss|ss2sd|pd2dq|pd2ps|ps2pd)$|^(movq|movd|pmovmskb|maskmovdqu|movnti|lfence|mfence|clflush)$")
SSE3_MNEMONIC = re.compile(r"^(fisttp[a-z]*|addsubp[sd]|hadd[a-z]+|hsub[a-z]+|movddup|movs[hl]dup|lddqu|monitor|mwait)$")


def features(module):
    """{feature: (mnemonic, address)} of the first instruction of each feature
    in the module's executable sections that a P5 does not execute."""
    out = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", str(module)], capture_output=True, text=True,
                         check=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+([a-z0-9.]+)\s*(.*)$", line)
        if not m:
            continue
        address, mnemonic, operands = m.groups()
        feature = None
        if SSE3_MNEMONIC.match(mnemonic):
            feature = "SSE3"
        elif "%xmm" in operands:
            feature = "SSE2" if SSE2_MNEMONIC.search(mnemonic) or mnemonic.startswith("p") else "SSE"
        elif "%mm" in operands or mnemonic == "emms":
            feature = "MMX"
        elif P6_MNEMONIC.match(mnemonic):
            feature = "P6"
        if feature:
            found.setdefault(feature, (mnemonic, int(address, 16)))
    return found


def cpu_line(modules):
    found = {}
    for module in modules:
        for feature, (mnemonic, _) in features(module).items():
            found.setdefault(feature, f"{mnemonic} in {module.name}")
    if not found:
        return ("any Pentium (P5) or later. The gauges use only the Pentium's integer "
                "instructions and its x87 floating-point unit; they need no MMX, SSE, SSE2 or CMOV.")
    oldest = ("a Pentium 4 or Athlon 64 (SSE3)" if "SSE3" in found else
              "a Pentium 4 or Athlon 64 (SSE2)" if "SSE2" in found else
              "a Pentium III or Athlon XP (SSE)" if "SSE" in found else
              "a Pentium II (MMX and CMOV)" if "MMX" in found and "P6" in found else
              "a Pentium MMX" if "MMX" in found else "a Pentium Pro (CMOV, FCOMI)")
    used = ", ".join(f"{f} ({found[f]})" for f in sorted(found))
    return f"{oldest} or later. The gauges use {used} instructions."


def windows_line(modules):
    versions, imports = set(), set()
    for module in modules:
        pe = pefile.PE(str(module), fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        header = pe.OPTIONAL_HEADER
        versions.add((header.MajorSubsystemVersion, header.MinorSubsystemVersion))
        for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            imports.add(entry.dll.decode("ascii", "replace"))
        pe.close()
    newest = max(versions)
    first = {(4, 0): "Windows 95 or NT 4.0", (4, 10): "Windows 98", (5, 0): "Windows 2000",
             (5, 1): "Windows XP"}.get(newest, f"Windows {newest[0]}.{newest[1]}")
    if imports == {"FSSound.dll"}:
        uses = "The gauges call no Windows functions; the switch uses only FSSound.dll."
    else:
        uses = "The gauges import " + ", ".join(sorted(imports)) + "."
    return f"{first} or any later Windows. {uses}"


README_COLUMNS = 78  # what a Windows 95 Notepad or a DOS box shows without wrapping


def fill_fields(template, fields):
    """The template with each @KEY@ replaced by its text, wrapped to
    README_COLUMNS with the lines after the first starting under the
    placeholder's column, as a field in a two-column list does."""
    out = []
    for line in template.split("\n"):
        for key, text in fields.items():
            column = line.find(key)
            if column < 0:
                continue
            wrapped = textwrap.wrap(text, README_COLUMNS - column, break_long_words=False, break_on_hyphens=False)
            line = line[:column] + ("\n" + " " * column).join(wrapped) + line[column + len(key):]
        out.append(line)
    return "\n".join(out)


def check_readme(text):
    """Plain ASCII lines of at most README_COLUMNS, or the reason why not."""
    for number, line in enumerate(text.split("\n"), 1):
        if not line.isascii():
            sys.exit(f"make_package: readme.txt line {number} is not plain ASCII: {line!r}")
        if len(line) > README_COLUMNS:
            sys.exit(f"make_package: readme.txt line {number} is {len(line)} columns, more than {README_COLUMNS}: {line!r}")


def gauge_lines(panel_cfg):
    lines = [l.strip() for l in panel_cfg.read_text(encoding="cp1252").splitlines()]
    return "\n".join("     " + l for l in lines if re.match(r"(?i)^gauge\d+\s*=", l))


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_package.py DIST VERSION TEMPLATE")
    dist, version, template = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    modules = sorted(dist.glob("*.gau"))
    panel = sorted(p for p in (dist / "panel").iterdir() if p.is_file())
    previews = sorted((dist / "previews").glob("*.png"))
    for what, found in (("modules (*.gau)", modules), ("panel/", panel), ("previews/*.png", previews)):
        if not found:
            sys.exit(f"make_package: {dist} holds no {what}")

    readme = template.read_text(encoding="utf-8")
    readme = fill_fields(readme, {"@CPU@": cpu_line(modules), "@WINDOWS@": windows_line(modules)})
    for key, value in (("@VERSION@", version), ("@GAUGE_LINES@", gauge_lines(dist / "panel" / "panel.cfg"))):
        readme = readme.replace(key, value)
    check_readme(readme)
    files = [("readme.txt", readme.replace("\n", "\r\n").encode("ascii"))]
    files += [("Gauges/" + p.name, p.read_bytes()) for p in modules]
    files += [("Panel/" + p.name, p.read_bytes()) for p in panel]
    files += [("previews/" + p.name, p.read_bytes()) for p in previews]
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)
    files.insert(1, ("SHA256SUMS", sums.encode("ascii")))

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "1767225600"))  # 2026-01-01 unless told
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip cannot say earlier than 1980
    archive = dist / f"Wexa_Gauges-{version}.zip"
    with zipfile.ZipFile(archive, "w") as z:
        for folder in ("Gauges/", "Panel/", "previews/"):
            info = zipfile.ZipInfo(folder, stamp)
            info.create_system = 0  # MS-DOS attributes, as Windows' own archives have
            info.external_attr = 0x10  # directory
            z.writestr(info, b"")
        for name, data in files:
            info = zipfile.ZipInfo(name, stamp)
            info.create_system = 0
            info.external_attr = 0x20  # archive bit, an ordinary file
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
    print(f"{archive} ({archive.stat().st_size} bytes, {len(files)} files)")


if __name__ == "__main__":
    main()
