"""Writes the add-on archive from a dist folder that holds the built modules
(*.gau), gaugecheck.exe, the sample panel (panel/) and the pictures
(previews/*.png), with the licence:

    Wexa_Gauges-VERSION.zip
        Wexa_Gauges-VERSION/  everything inside one folder, so that an
                              archive unpacked in the simulator's folder
                              scatters nothing there
            readme.txt    from packaging/readme.txt.in, CRLF line ends
            SHA256SUMS    the sum of every other file, sha256sum's format
                          with CRLF line ends, names relative to this folder
            licence.txt   LICENSE, CRLF line ends
            Gauges/       the modules
            Panel/        panel.cfg and its background
            Tools/        gaugecheck.exe, the check of the gauges on a user's PC
            previews/     the pictures, but those in LEFT_OUT

The same inputs always give the same bytes: entries in one fixed order, each
with the same timestamp (SOURCE_DATE_EPOCH) and attributes.  No two files
have the same bytes: a picture that would repeat another is refused, so
states that look alike get one picture, named for all of them.

What goes in is checked first, and anything that should not be packed is
refused with one sentence before anything is written: a symbolic link
(its target would be packed), a file name that Windows 95 to XP would
not take as the same name (not ASCII, a control character, a backslash,
'..', a character Windows forbids), a *.gau that is not a Windows module
or not a gauge of the gauge table (and a gauge of the table not there), a
SOURCE_DATE_EPOCH that a zip cannot hold.  Files are hashed and
compressed a piece at a time, never read whole, and the archive is written
under a temporary name and renamed when it is complete, so that a failed
run leaves no archive behind.

The readme's CPU and Windows lines are measured from the modules (their
instructions, read with the cross binutils' objdump, and their PE headers),
and its list of file versions is read from their version resources, so
they say what the files in the archive actually are.  What it says of each
gauge (its table row, its paragraph, its pictures, every list and count of
the gauges) comes from the gauge table, facts/gauges.ini: the template's
@FOR KIND@ ... @END@ blocks are written out once for each gauge of that
kind, in the table's order, each line a paragraph.  Everything is wrapped
to the readme's 78 columns, and a readme line that is longer or not plain
ASCII stops the packaging.

    make_package.py DIST VERSION TEMPLATE LICENCE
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

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "facts"))
import gauge_table  # noqa: E402  (facts/gauge_table.py)

OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")

PIECE = 1 << 20  # bytes read at a time from a file being hashed or packed
DEFAULT_EPOCH = "1767225600"  # 2026-01-01, unless SOURCE_DATE_EPOCH says
# The times a zip entry can hold (MS-DOS date and time, local, 2-second steps).
FIRST_ZIP_TIME = 315532800  # 1980-01-01 00:00:00
LAST_ZIP_TIME = 4354819199  # 2107-12-31 23:59:59
WINDOWS_FORBIDS = '<>:"|?*/'

# Pictures of DIST/previews that stay out of the archive, with the reason.
# They stay in DIST/previews, where the sources' README shows them; the live
# page shows the knob at work.
LEFT_OUT = {
    "contact-sheet.png": "every other picture again, on one page",
    "knob-animated.png": "the whole knob face turns in each of its frames, which makes it larger than "
                         "the rest of the archive together",
}


class Refused(Exception):
    """An input that must not be packed; the message is the sentence."""


def shown(path):
    """A path as it can be printed on one line: printable ASCII as it is,
    every other byte (of the name as the file system holds it) as \\xNN."""
    return "".join(chr(b) if 32 <= b < 127 else f"\\x{b:02x}" for b in os.fsencode(str(path)))


def check_name(path):
    """Refuses a name that Windows 95 to XP would read as another name or
    not at all, or that would break a line of SHA256SUMS."""
    name = path.name
    raw = os.fsencode(name)
    if any(b < 32 or b == 127 for b in raw):
        raise Refused(f"{shown(path)}: the name has a control character (such as a newline or a tab) in it")
    if any(b > 127 for b in raw):
        raise Refused(f"{shown(path)}: the name is not ASCII; the archive is for Windows 95 to XP, whose unzip "
                      "tools read names in the local code page, so every name must be ASCII")
    if "\\" in name:
        raise Refused(f"{shown(path)}: the name has a backslash in it, which Windows takes for a folder separator")
    if ".." in name:
        raise Refused(f"{shown(path)}: the name has '..' in it, which a Windows unzip can take for the folder above")
    if any(c in WINDOWS_FORBIDS for c in name):
        raise Refused(f"{shown(path)}: the name has a character that Windows does not allow in a file name "
                      f"(one of {WINDOWS_FORBIDS[:-1]})")


def check_file(path):
    """Refuses anything but a regular file with a name Windows takes."""
    if path.is_symlink():
        raise Refused(f"{shown(path)} is a symbolic link; the archive takes only the files themselves "
                      "(put a copy of the file there instead)")
    check_name(path)
    if path.is_dir():
        raise Refused(f"{shown(path)} is a folder, not a file")
    if not path.is_file():
        raise Refused(f"{shown(path)} is not a regular file")


def check_module(path):
    """Refuses a module (or program) that is not a Windows PE file."""
    with open(path, "rb") as f:
        start = f.read(2)
    if start != b"MZ":
        raise Refused(f"{shown(path)} is not a Windows module: it does not begin with 'MZ'")
    try:
        pefile.PE(str(path), fast_load=True).close()
    except pefile.PEFormatError as e:
        raise Refused(f"{shown(path)} is not a Windows module: {e.value}") from None


def zip_time(text):
    """SOURCE_DATE_EPOCH as the time of every entry."""
    if not re.fullmatch(r"[0-9]{1,20}", text) or not FIRST_ZIP_TIME <= int(text) <= LAST_ZIP_TIME:
        raise Refused(f"SOURCE_DATE_EPOCH is '{shown(text)}', not a whole number of seconds from {FIRST_ZIP_TIME} "
                      f"(1980-01-01) to {LAST_ZIP_TIME} (2107-12-31), the times a zip can hold")
    return time.gmtime(int(text))[:6]


def folder_files(folder):
    """The entries of a folder of the dist, a folder that is a link refused."""
    if folder.is_symlink():
        raise Refused(f"{shown(folder)} is a symbolic link; the archive takes only the files themselves")
    return sorted(folder.iterdir()) if folder.is_dir() else []


def sha256_of(content):
    """The SHA-256 of bytes, or of a file read a piece at a time."""
    digest = hashlib.sha256()
    if isinstance(content, bytes):
        digest.update(content)
    else:
        with open(content, "rb") as f:
            while piece := f.read(PIECE):
                digest.update(piece)
    return digest.hexdigest()


FOLDERS = ("Gauges/", "Panel/", "Tools/", "previews/")


def check_distinct(sums):
    """Refuses two files with the same bytes: the archive holds one copy."""
    first = {}
    for name, digest in sums.items():
        if digest in first:
            raise Refused(f"{first[digest]} and {name} have the same bytes; the archive holds each file once "
                          "(give states that look alike one picture, named for all of them)")
        first[digest] = name


def write_archive(archive, top, files, sums, stamp):
    """Writes (name, bytes or path) entries to `archive` under the folder
    `top`, a file at a time and a piece at a time, under a temporary name
    renamed at the end; a file that no longer has the sum it was listed
    with is refused."""
    partial = archive.with_name(f".{archive.name}.{os.getpid()}.partial")
    try:
        with open(os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666), "wb") as out, \
                zipfile.ZipFile(out, "w") as z:
            for folder in ("",) + FOLDERS:
                info = zipfile.ZipInfo(top + folder, stamp)
                info.create_system = 0  # MS-DOS attributes, as Windows' own archives have
                info.external_attr = 0x10  # directory
                z.writestr(info, b"")
            for name, content in files:
                info = zipfile.ZipInfo(top + name, stamp)
                info.create_system = 0
                info.external_attr = 0x20  # archive bit, an ordinary file
                info.compress_type = zipfile.ZIP_DEFLATED
                if isinstance(content, bytes):
                    z.writestr(info, content, compresslevel=9)
                    continue
                info._compresslevel = 9  # what writestr sets; open() takes it from the entry
                digest = hashlib.sha256()
                with open(content, "rb") as f:
                    info.file_size = os.fstat(f.fileno()).st_size  # tells zipfile whether it needs ZIP64
                    with z.open(info, "w") as entry:
                        while piece := f.read(PIECE):
                            digest.update(piece)
                            entry.write(piece)
                if digest.hexdigest() != sums[name]:
                    raise Refused(f"{shown(content)} changed while it was being packed")
        os.replace(partial, archive)
    except BaseException:
        partial.unlink(missing_ok=True)
        raise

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
PROSE_COLUMNS = 74  # where the readme's own paragraphs are wrapped


def fill_fields(template, fields, columns=README_COLUMNS):
    """The template with each @KEY@ replaced by its text, wrapped to
    `columns` with the lines after the first starting under the
    placeholder's column, as a field in a two-column list does."""
    out = []
    for line in template.split("\n"):
        for key, text in fields.items():
            column = line.find(key)
            if column < 0:
                continue
            wrapped = textwrap.wrap(text, columns - column, break_long_words=False, break_on_hyphens=False)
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


def file_version(path):
    """The FileVersion string of a module's version resource, or None."""
    pe = pefile.PE(str(path), fast_load=True)
    try:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        for info in getattr(pe, "FileInfo", []):
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    if b"FileVersion" in table.entries:
                        return table.entries[b"FileVersion"].decode("ascii", "replace")
        return None
    finally:
        pe.close()


def version_lines(modules, tool):
    """The readme's table of file versions: each module's, and the self-test's
    when it carries one."""
    rows = []
    for module in modules:
        version = file_version(module)
        if version is None:
            raise Refused(f"{shown(module)} has no file version in a version resource; the readme lists each "
                          "module's")
        rows.append(("Gauges\\" + module.name, version))
    if (version := file_version(tool)) is not None:
        rows.append(("Tools\\" + tool.name, version))
    width = max(len(name) for name, _ in rows)
    lines = [f"  {'File':<{width}}  File version", f"  {'-' * width}  {'-' * 12}"]
    return "\n".join(lines + [f"  {name:<{width}}  {version}" for name, version in rows])


def gauge_lines(panel_cfg):
    lines = [l.strip() for l in panel_cfg.read_text(encoding="cp1252").splitlines()]
    return "\n".join("     " + l for l in lines if re.match(r"(?i)^gauge\d+\s*=", l))


# ---- what the readme says of the gauges, from the gauge table ---------------

def a_or_an(phrase):
    return ("an " if phrase.lstrip('"').lower()[:1] in "aeiou" else "a ") + phrase


def in_prose(items):
    """'a, b and c'."""
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def glance_table(gauges):
    """The readme's table of the gauges: name, natural size, what it
    shows, the variables it reads and the events it sends, a number a row."""
    titles = ("Gauge (file .gau)", "Size (w x h)", "Shows", "Reads", "Sends")
    rows = [(g.module, f"{g.size[0]} x {g.size[1]}", g.shows, [str(v.number) for v in g.reads] or ["-"],
             [str(e) for e in g.sends] or ["-"]) for g in gauges]
    widths = [max([len(titles[0]) + 6] + [len(r[0]) for r in rows]), len(titles[1]),
              gauge_table.SHOWS_COLUMNS, len(titles[3]), len(titles[4])]
    def line(cells):
        return ("  " + "  ".join(f"{c:<{w}}" for c, w in zip(cells, widths))).rstrip()
    out = [line(titles), line("-" * w for w in widths)]
    for name, size, shows, reads, sends in rows:
        for n in range(max(len(reads), len(sends))):
            first = n == 0
            out.append(line((name if first else "", size if first else "", shows if first else "",
                             reads[n] if n < len(reads) else "", sends[n] if n < len(sends) else "")))
    return "\n".join(out)


def preview_pressures(gauge):
    """The lowest and highest pressure, in psi, that the lamp's preview
    script (previews/MODULE.txt) sets."""
    script = ROOT / "previews" / f"{gauge.module}.txt"
    values = [float(v) / gauge_table.PSF_PER_PSI
              for v in re.findall(rf"(?m)^set (?:{gauge.variable.number}|{gauge.variable.name}) (\S+)\s*$",
                                  script.read_text())]
    if not values:
        raise Refused(f"{script} sets no pressure for {gauge.module}'s animation")
    return f"{min(values):g}", f"{max(values):g}"


def gauge_words(gauge):
    """The @KEY@ words of one gauge, for the template's @FOR@ blocks."""
    words = {"@MODULE@": gauge.module, "@TITLE@": gauge.title, "@PREVIEW@": gauge.preview}
    if gauge.reads:
        words |= {"@VAR@": str(gauge.reads[0].number), "@WHAT@": gauge.reads[0].what}
    words |= {f"@VAR:{v.name}@": str(v.number) for v in gauge.reads}
    if gauge.sends:
        words["@EVENT@"] = str(gauge.sends[0])
    if gauge.threshold_psi is not None:
        words |= {"@PSI@": f"{gauge.threshold_psi:g}", "@PSF@": f"{gauge.threshold_psf:g}"}
        low, high = preview_pressures(gauge)
        words |= {"@LOW_PSI@": low, "@HIGH_PSI@": high}
    return words


KEEP_TOGETHER = "\xa0"  # a blank the wrapping does not break at


def reflowed(line):
    """One line of a @FOR@ block as a paragraph wrapped to PROSE_COLUMNS:
    its leading blanks the indent, and after a label ("Reads:  ") the
    following lines under the label's text.  A number stays with the word
    after it ("8 psi"), "=" with both its sides, and a short last word
    with the one before it."""
    if not line.strip():
        return ""
    indent = len(line) - len(line.lstrip())
    label = re.match(r"[A-Z][a-z]+:\s+", line[indent:])
    hanging = indent + (label.end() if label else 0)
    text = line[hanging:].strip()
    text = re.sub(r"(?<![^\s(])(\d+) (?=\S)", rf"\1{KEEP_TOGETHER}", text)
    text = text.replace(" = ", f"{KEEP_TOGETHER}={KEEP_TOGETHER}")
    text = re.sub(r" (\S{1,4})$", rf"{KEEP_TOGETHER}\1", text)
    wrapped = textwrap.wrap(text, PROSE_COLUMNS, initial_indent=line[:hanging], subsequent_indent=" " * hanging,
                            break_long_words=False, break_on_hyphens=False)
    return "\n".join(wrapped).replace(KEEP_TOGETHER, " ")


def expand_blocks(template, gauges):
    """Each @FOR KIND@ ... @END@ block of the template written out once for
    each gauge of that kind, its words filled in and its lines reflowed."""
    def one_block(match):
        kind, body = match.group(1), match.group(2)
        if kind not in gauge_table.KINDS:
            raise Refused(f"the readme template has a block for the kind {kind}, which facts/gauges.ini has not")
        out = []
        for gauge in (g for g in gauges if g.kind == kind):
            text = body
            for key, value in gauge_words(gauge).items():
                text = text.replace(key, value)
            if left := re.search(r"@[A-Z_:a-z]+@", text):
                raise Refused(f"the readme template's {kind} block names {left.group(0)}, which {gauge.module} "
                              "has no value for")
            out += [reflowed(line) for line in text.split("\n")[:-1]]
        return "".join(line + "\n" for line in out)
    return re.sub(r"(?ms)^@FOR ([a-z_]+)@\n(.*?)^@END@\n", one_block, template)


def gauge_fields(gauges, panel_lines):
    """The readme's fields that list or count the gauges."""
    count = gauge_table.number_word(len(gauges))
    on_panel = [g for g in gauges if g.sample_panel]
    shows = ("all " + count if len(on_panel) == len(gauges) else
             f"{gauge_table.number_word(len(on_panel))} of them")
    lamps = [g for g in gauges if g.kind == "pressure_lamp"]
    return {
        "@INTRO@": f"{count.capitalize()} panel gauges for the 2D cockpit panel of Microsoft Flight Simulator 2000 "
                   f"and 2002: {in_prose([a_or_an(g.title) for g in gauges])}, with a sample panel window that "
                   f"shows {shows}.",
        "@DELETE_GAUGES@": f"Delete {in_prose([g.file for g in gauges])} from the simulator's Gauges folder, and "
                           "gaugecheck.exe if you copied it there.",
        "@LAMPS_LIT_BELOW@": ", ".join(f"{g.preview} below {g.threshold_psi:g} psi" for g in lamps),
        "@NEXT_GAUGE@": f"gauge{len(panel_lines):02d}",
    }


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: make_package.py DIST VERSION TEMPLATE LICENCE")
    dist, version, template, licence = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4])
    try:
        main_checked(dist, version, template, licence)
    except Refused as e:
        sys.exit(f"make_package: {e}")
    except OSError as e:
        where = f"{shown(e.filename)}: " if e.filename else ""
        sys.exit(f"make_package: {where}{e.strerror or e}")


def main_checked(dist, version, template, licence):
    stamp = zip_time(os.environ.get("SOURCE_DATE_EPOCH", DEFAULT_EPOCH))
    if not re.fullmatch(r"[A-Za-z0-9_.-]+", version) or ".." in version:
        raise Refused(f"the version '{shown(version)}' may hold only letters, digits and single '.', '-' or '_' "
                      "(it names the archive)")
    # Every entry of panel/ but its folders, every *.gau and previews/*.png,
    # links and odd files included so that they are refused, not skipped.
    modules = sorted(dist.glob("*.gau"))
    panel = [p for p in folder_files(dist / "panel") if p.is_symlink() or not p.is_dir()]
    previews = [p for p in folder_files(dist / "previews") if p.name.endswith(".png") and p.name not in LEFT_OUT]
    for what, found in (("modules (*.gau)", modules), ("panel/", panel), ("previews/*.png", previews)):
        if not found:
            raise Refused(f"{shown(dist)} holds no {what}")
    for path in modules + panel + previews:
        check_file(path)
    for path in modules:
        check_module(path)
    # The users' self-test of the gauges on their own PC.
    tool = dist / "gaugecheck.exe"
    if not tool.exists() and not tool.is_symlink():
        raise Refused(f"{shown(dist)} holds no gaugecheck.exe")
    check_file(tool)
    check_module(tool)

    versions = version_lines(modules, tool)
    # The readme describes the gauges of the table: the archive holds
    # those modules and no other.
    try:
        gauges = gauge_table.gauges()
    except gauge_table.TableError as e:
        raise Refused(str(e)) from None
    listed = {g.module for g in gauges}
    for module in modules:
        if module.stem not in listed:
            raise Refused(f"{shown(module)} is a module that facts/gauges.ini does not list, so the readme would not "
                          "describe it (take it out, or give it its section in the table)")
    for gauge in gauges:
        if not (dist / gauge.file).is_file():
            raise Refused(f"{shown(dist)} holds no {gauge.file}, which facts/gauges.ini lists")
    panel_lines = gauge_lines(dist / "panel" / "panel.cfg")
    fields = gauge_fields(gauges, panel_lines.splitlines())
    readme = expand_blocks(template.read_text(encoding="utf-8"), gauges)
    readme = fill_fields(readme, {"@CPU@": cpu_line(modules), "@WINDOWS@": windows_line(modules)})
    readme = fill_fields(readme, {k: v for k, v in fields.items() if k != "@NEXT_GAUGE@"}, PROSE_COLUMNS)
    for key, value in (("@VERSION@", version), ("@GAUGE_LINES@", panel_lines), ("@FILE_VERSIONS@", versions),
                       ("@GAUGE_TABLE@", glance_table(gauges)), ("@NEXT_GAUGE@", fields["@NEXT_GAUGE@"])):
        readme = readme.replace(key, value)
    check_readme(readme)
    try:
        licence_text = licence.read_text(encoding="ascii")
    except UnicodeDecodeError:
        raise Refused(f"{shown(licence)} is not plain ASCII, which the licence in the archive must be") from None
    files = [("readme.txt", readme.replace("\n", "\r\n").encode("ascii")),
             ("licence.txt", licence_text.replace("\n", "\r\n").encode("ascii"))]
    # Files go in as paths: hashed here and packed later, a piece at a time.
    files += [("Gauges/" + p.name, p) for p in modules]
    files += [("Panel/" + p.name, p) for p in panel]
    files += [("Tools/gaugecheck.exe", tool)]
    files += [("previews/" + p.name, p) for p in previews]
    sums = {name: sha256_of(content) for name, content in files}
    check_distinct(sums)
    # CRLF, so that Notepad of Windows 95 to XP shows a line a file; sha256sum -c
    # reads these line ends too.
    text = "".join(f"{sums[name]}  {name}\r\n" for name, _ in files)
    files.insert(1, ("SHA256SUMS", text.encode("ascii")))

    name = f"Wexa_Gauges-{version}"
    archive = dist / f"{name}.zip"
    write_archive(archive, name + "/", files, sums, stamp)
    print(f"{archive} ({archive.stat().st_size} bytes, {len(files)} files)")
    for name, why in LEFT_OUT.items():
        if (dist / "previews" / name).exists():
            print(f"  not in it: previews/{name} ({why})")


if __name__ == "__main__":
    main()
