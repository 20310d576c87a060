"""Static checks of the built modules with an independent PE reader (pefile)."""
import re
import struct

import pefile
import pytest

from bench import ALL_GAUGES, GAUGES, LAMPS, ROOT, SWITCH, module

# What a module's records and resources must say is its section of the
# gauge table (facts/gauges.ini); its resources are its kind's.
# kind -> {(resource type, id)}; type 2 is a bitmap, 16 the version record
RESOURCES = {
    "pressure_lamp": {(2, 0x1000), (2, 0x2000), (16, 1)},
    "prop_control": {(2, 0x1000), (2, 0x2000), (2, 0x3000), (16, 1)},
    "boost_pump_switch": {(2, 0x1000), (2, 0x2000), (2, 0x2003), ("SOUND", 0x3000), (16, 1)},
}


def fssound_ordinals():
    """The ordinals of FSSound.dll the modules link, from its .def file."""
    text = (ROOT / "boost_pump_switch" / "FSSound.def").read_text()
    return {int(n) for n in re.findall(r"\s@(\d+)", text)}


def load(gauge):
    return pefile.PE(module(gauge))


def resources(pe):
    """{(type, id): [(language, bytes)]}"""
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        tkey = str(rtype.name) if rtype.name is not None else rtype.id
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                found.setdefault((tkey, rid.id), []).append((lang.id, data))
    return found


def read_u32(pe, va):
    return pe.get_dword_at_rva(va - pe.OPTIONAL_HEADER.ImageBase)


def export_va(pe, name):
    sym = next(s for s in pe.DIRECTORY_ENTRY_EXPORT.symbols if s.name == name.encode())
    return pe.OPTIONAL_HEADER.ImageBase + sym.address


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_pe_form(gauge):
    pe = load(gauge)
    assert pe.FILE_HEADER.Machine == 0x14C, "not i386"
    assert pe.FILE_HEADER.Characteristics & 0x2000, "not a DLL"
    assert pe.OPTIONAL_HEADER.Magic == 0x10B, "not PE32"
    assert hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"), "no base relocations"


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_exports(gauge):
    pe = load(gauge)
    exports = pe.DIRECTORY_ENTRY_EXPORT
    assert exports.name == f"{gauge}.gau".encode()
    assert [(s.name, s.ordinal) for s in exports.symbols] == [(b"ImportTable", 1), (b"Linkage", 2)]
    for s in exports.symbols:
        section = pe.get_section_by_rva(s.address)
        assert not section.Characteristics & 0x20000000, f"{s.name} is in executable {section.Name}"
        assert section.Characteristics & 0x80000000, f"{s.name} is not writable"


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_imports(gauge):
    pe = load(gauge)
    imports = {(i.dll, x.ordinal, x.name) for i in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
               for x in i.imports}
    expected = {(library.encode(), n, None) for library in GAUGES[gauge].imports for n in fssound_ordinals()}
    assert imports == expected, f"{gauge}: facts/gauges.ini says it imports {GAUGES[gauge].imports or 'nothing'}"


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_descriptor_and_import_table(gauge):
    pe = load(gauge)
    linkage = export_va(pe, "Linkage")
    assert read_u32(pe, linkage) == 0x13
    assert [read_u32(pe, linkage + off) for off in (12, 16, 20)] == [0, 0, 0]
    header = read_u32(pe, linkage + 24)
    assert header != 0 and read_u32(pe, linkage + 28) == 0, "gauge table is not one header and null"
    imports = export_va(pe, "ImportTable")
    assert [read_u32(pe, imports + off) for off in range(0, 16, 4)] == [0x0F, 0, 0, 0]
    assert read_u32(pe, header) == 610
    name = pe.get_string_at_rva(read_u32(pe, header + 4) - pe.OPTIONAL_HEADER.ImageBase)
    assert name == gauge.encode()
    assert read_u32(pe, header + 44) == GAUGES[gauge].width_mm, f"{gauge}: width_mm"
    assert [read_u32(pe, header + off) for off in range(48, 96, 4)] == [0] * 12
    elements = read_u32(pe, header + 8)
    assert read_u32(pe, elements + 4) == 0, "element list holds more than the first element"


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_version_record(gauge):
    pe = load(gauge)
    g = GAUGES[gauge]
    description, text, numbers = g.description, g.version, g.version_numbers
    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (ms, ls)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (ms, ls)
    assert (fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS) == (0x3F, 0, 0x10004)
    assert (fixed.FileDateMS, fixed.FileDateLS) == (0, 0)
    tables = [t for fi in pe.FileInfo[0] if hasattr(fi, "StringTable") for t in fi.StringTable]
    assert [t.LangID for t in tables] == [b"040904b0"]
    keys = list(tables[0].entries.keys())
    assert keys == [b"CompanyName", b"FileDescription", b"FileVersion", b"LegalCopyright",
                    b"ProductName", b"ProductVersion"]
    entries = tables[0].entries
    assert entries[b"FileDescription"] == description.encode()
    assert entries[b"FileVersion"] == entries[b"ProductVersion"] == text.encode()
    assert entries[b"ProductName"] == gauge.encode()
    assert entries[b"CompanyName"] and entries[b"LegalCopyright"]
    translations = [v.entry for fi in pe.FileInfo[0] if hasattr(fi, "Var") for v in fi.Var]
    assert translations == [{b"Translation": "0x0409 0x04b0"}]


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_resource_ids_and_languages(gauge):
    found = resources(load(gauge))
    assert set(found) == RESOURCES[GAUGES[gauge].kind], f"{gauge}: {set(found)}"
    for key, langs in found.items():
        assert [lang for lang, _ in langs] == [0x0409], f"{key}: languages {langs}"


def dib(data):
    """(header fields, palette, rows top first) of a bitmap resource."""
    size, w, h, planes, bpp, comp, image, xppm, yppm, used, important = \
        struct.unpack_from("<IiiHHIIiiII", data)
    palette = [tuple(data[40 + 4 * i:43 + 4 * i][::-1]) for i in range(256)]
    stride = (w + 3) & ~3
    start = 40 + 1024
    rows = [data[start + stride * r:start + stride * r + w] for r in range(h)][::-1]
    return dict(size=size, w=w, h=h, planes=planes, bpp=bpp, comp=comp, used=used,
                important=important, length=len(data), expected=start + stride * h), palette, rows


@pytest.mark.parametrize("gauge", ALL_GAUGES)
def test_bitmap_form(gauge):
    for (rtype, rid), [(_, data)] in resources(load(gauge)).items():
        if rtype != 2:
            continue
        head, palette, rows = dib(data)
        where = f"{gauge} bitmap {rid:#x}"
        assert (head["size"], head["planes"], head["bpp"], head["comp"]) == (40, 1, 8, 0), where
        assert (head["used"], head["important"]) == (256, 256), where
        assert (head["w"], head["h"]) == GAUGES[gauge].size, f"{where}: the table's size is {GAUGES[gauge].size}"
        assert head["length"] == head["expected"], f"{where}: {head['length']} bytes"
        assert palette[0] == (0, 0, 0), where
        w, h = GAUGES[gauge].size
        assert [rows[y][x] for x, y in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1))] == [0] * 4, where
        used = {i for row in rows for i in row}
        if GAUGES[gauge].kind == "boost_pump_switch" and rid == 0x1000:
            assert used == {0} and set(palette) == {(0, 0, 0)}, f"{where} is not all black"
            continue
        black = [i for i in used if i != 0 and palette[i] == (0, 0, 0)]
        assert black == [], f"{where}: used entries {black} are black too"


@pytest.mark.parametrize("lamp", LAMPS[1:])
def test_lamp_bitmaps_identical_in_every_lamp(lamp):
    first, other = resources(load(LAMPS[0])), resources(load(lamp))
    for rid in (0x1000, 0x2000):
        assert first[(2, rid)] == other[(2, rid)], f"bitmap {rid:#x} of {lamp} differs from {LAMPS[0]}'s"


def test_click_wave():
    [(_, wave)] = resources(load(SWITCH))[("SOUND", 0x3000)]
    assert len(wave) == 172
    assert wave[:44] == (b"RIFF" + struct.pack("<I", 164) + b"WAVEfmt " +
                         struct.pack("<IHHIIHH", 16, 1, 1, 22050, 22050, 1, 8) +
                         b"data" + struct.pack("<I", 127))
    samples = wave[44:171]
    assert min(samples) == 27 and max(samples) == 222
    assert samples.count(27) >= 2 and samples.count(222) >= 2
    assert wave[171] == 0
