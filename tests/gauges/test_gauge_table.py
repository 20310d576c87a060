"""The gauge table (facts/gauges.ini) against everything that lists the
gauges without reading it: the files each gauge has (resources, example,
preview script, self-test cases), the built modules, the artwork and the
sample panel, the live page's default gauges, and the lines and counts of
the READMEs.  Each failure is a sentence naming the table and what
disagrees with it."""
import http.client
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest

from bench import BENCH, DIST, GAUGES, ROOT, gauge_table

TABLE = "facts/gauges.ini"
ARTWORK = Path(BENCH).resolve().parents[1] / "tools" / "artwork" / "artwork"


def test_the_table_reads_and_keeps_its_rules():
    try:
        gauge_table.gauges()
    except gauge_table.TableError as e:
        pytest.fail(str(e))


# Where each gauge has a file or folder of its own: (what, path of a
# module's, the glob of them all, what a stray one is not).
OWN_FILES = [
    ("resources", "resources/{}/module.rc", "resources/*/module.rc"),
    ("example", "examples/{}.txt", "examples/*.txt"),
    ("preview script", "previews/{}.txt", "previews/*.txt"),
    ("self-test cases", "selftest/{}", "selftest/*/"),
]


@pytest.mark.parametrize("what, own, every", OWN_FILES, ids=[r[0] for r in OWN_FILES])
def test_every_gauge_has_its_files_and_no_file_names_another(what, own, every):
    missing = [g for g in GAUGES if not (ROOT / own.format(g)).exists()]
    assert not missing, f"{TABLE} lists {', '.join(missing)}, but there is no {own.format(missing[0])} " \
                        f"(every gauge of the table has its {what})"
    found = {p.parent.name if p.name == "module.rc" else p.stem if p.suffix else p.name
             for p in ROOT.glob(every)}
    stray = sorted(found - set(GAUGES) - {"panel"})
    assert not stray, f"{', '.join(own.format(s) for s in stray)} names a gauge that {TABLE} does not list"


@pytest.mark.parametrize("gauge", list(GAUGES))
def test_sources_are_there(gauge):
    missing = [s for s in GAUGES[gauge].sources if not (ROOT / s).is_file()]
    assert not missing, f"{TABLE} gives {gauge} the sources {missing}, which are not files of the repository"


@pytest.mark.parametrize("gauge", list(GAUGES))
def test_self_test_cases_are_there(gauge):
    assert list((ROOT / "selftest" / gauge).glob("*.txt")), \
        f"{TABLE} lists {gauge}, but selftest/{gauge}/ holds no case (*.txt)"


def test_the_dist_folder_holds_the_tables_modules():
    built = sorted(p.stem for p in DIST.glob("*.gau"))
    assert built == sorted(GAUGES), f"{DIST} holds {built}; {TABLE} lists {sorted(GAUGES)} (the archive takes every " \
                                    "*.gau there: build again, and remove a module the table no longer lists)"


def preview_pictures(gauge):
    """The pictures a gauge's preview script writes (png and frame steps)."""
    text = (ROOT / "previews" / f"{gauge}.txt").read_text()
    return {m.group(1) for m in re.finditer(r"(?m)^(?:png|frame)\s+(\S+\.png)", text)}


@pytest.mark.parametrize("gauge", list(GAUGES))
def test_preview_pictures_are_named_for_the_gauge(gauge):
    g = GAUGES[gauge]
    pictures = preview_pictures(gauge)
    assert f"{g.preview}-animated.png" in pictures, \
        f"previews/{gauge}.txt draws no {g.preview}-animated.png, which {TABLE} (preview = {g.preview}) promises"
    # The lamps' stills are drawn once, by the first lamp, for all of them.
    shared = "lamp-" if g.kind == "pressure_lamp" and gauge == gauge_table.of_kind(g.kind)[0].module else None
    stray = sorted(p for p in pictures if not p.startswith(f"{g.preview}-") and not (shared and p.startswith(shared)))
    assert not stray, f"previews/{gauge}.txt draws {stray}, not named {g.preview}-*.png as {TABLE} gives its prefix"


def test_artwork_makes_the_pictures_of_the_tables_gauges():
    if not ARTWORK.exists():
        pytest.skip(f"{ARTWORK} is built with the bench")
    listed = subprocess.run([str(ARTWORK), "--list"], capture_output=True, text=True, check=True).stdout.split()
    folders = {name.split("/")[0] for name in listed} - {"panel"}
    assert folders == set(GAUGES), f"the artwork generator draws for {sorted(folders)}; {TABLE} lists {sorted(GAUGES)}"
    committed = {str(p.relative_to(ROOT / "resources")) for g in GAUGES for p in (ROOT / "resources" / g).iterdir()
                 if p.name != "module.rc"}
    assert committed == set(listed) - {n for n in listed if n.startswith("panel/")}, \
        f"resources/ holds {sorted(committed - set(listed))} that the generator does not draw and lacks " \
        f"{sorted(set(listed) - committed - {n for n in listed if n.startswith('panel/')})} (artwork-regenerate)"


def test_the_sample_panel_is_the_tables():
    lines = re.findall(r"(?m)^gauge\d\d=(\w+)!(\w+), (\d+), (\d+), (\d+)\r?$",
                       (ROOT / "resources" / "panel" / "panel.cfg").read_text(encoding="cp1252"))
    got = {module: (int(x), int(y), int(w)) for module, _, x, y, w in lines}
    want = {m: (*g.sample_panel, g.size[0]) for m, g in GAUGES.items() if g.sample_panel}
    assert got == want, f"resources/panel/panel.cfg places {got}; {TABLE} places {want} (x, y, natural width)"


def test_serve_puts_the_tables_gauges_on_its_page_when_none_are_named():
    proc = subprocess.Popen([BENCH, "serve", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        line = proc.stdout.readline().decode()
        port = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        assert port, f"serve did not start: {line}"
        conn = http.client.HTTPConnection("127.0.0.1", int(port.group(1)), timeout=20)
        conn.request("GET", "/api/panel")
        panel = json.loads(conn.getresponse().read())
        conn.close()
    finally:
        proc.terminate()
        proc.wait(timeout=20)
    names = [g["name"] for g in panel["gauges"]]
    assert names == list(GAUGES), f"gaugebench serve shows {names} by default; {TABLE} lists {list(GAUGES)}"
    controls = [c["var"] for c in panel["controls"]]
    want = [v.number for v in gauge_table.variables().values()]
    assert controls == want, f"the page offers the variables {controls}; facts/variables.tsv lists {want}"


# The documents that speak of the gauges: every module they name is in the
# table, every variable and event number they give a gauge's, every count
# of the gauges the table's, and every panel.cfg line they quote the
# sample panel's.
DOCUMENTS = ["README.md", "bench/README.md", "gaugecheck/README.md", "selftest/README.md", "facts/README.md",
             "tools/artwork/README.md", "packaging/readme.txt.in"]
NUMBER_WORDS = {w: n for n, w in enumerate(gauge_table.NUMBER_WORDS)}
# Wexa_ names that are no gauge: the archive's folder, the sample panel's
# background, and names the documents make up as examples of what a check
# refuses (a misspelled module, a gauge that is not there).
NOT_GAUGES = {"Wexa_Gauges", "Wexa_Panel", "Wexa_Warn_Oli", "Wexa_Radio", "Wexa_Carb_Heat"}


@pytest.mark.parametrize("document", DOCUMENTS)
def test_documents_agree_with_the_table(document):
    text = " ".join((ROOT / document).read_text().split())
    named = set(re.findall(r"\b(Wexa_[A-Z][A-Za-z0-9_]*)", text))
    stray = sorted(named - set(GAUGES) - NOT_GAUGES)
    assert not stray, f"{document} names {stray}, which {TABLE} does not list"
    variables = {v.number for v in gauge_table.variables().values()}
    events = {e for g in GAUGES.values() for e in g.sends}
    for word, number in re.findall(r"\b(variables?|event) (\d{3,})\b", text):
        known = events if word == "event" else variables
        assert int(number) in known, f"{document} gives {word} {number}, which no gauge of {TABLE} " \
                                     f"{'sends' if word == 'event' else 'reads'}"
    kinds = {"gauges": len(GAUGES), "modules": len(GAUGES), "lamps": len(gauge_table.of_kind("pressure_lamp"))}
    for word, what in re.findall(r"\b(?:the|all|its|these) (\w+) (gauges|modules|lamps)\b", text):
        if word.lower() in NUMBER_WORDS:
            assert NUMBER_WORDS[word.lower()] == kinds[what], \
                f"{document} says '{word} {what}'; {TABLE} has {gauge_table.number_word(kinds[what])}"
    cfg = (ROOT / "resources" / "panel" / "panel.cfg").read_text(encoding="cp1252")
    sample = set(re.findall(r"(?m)^(gauge\d\d=[^\r\n]+)", cfg))
    for quoted in re.findall(r"(gauge0\d=Wexa_\w+!Wexa_\w+, \d+, \d+, \d+)(?!, \d)", text):
        assert quoted in sample, f"{document} quotes '{quoted}', which the sample panel (from {TABLE}) does not have"



# The table's one reader, facts/gauge_table.py, as each side meets it: the
# Python side imports it, everything else runs it, CMake through
# cmake/gauge_table.cmake, which then reads the JSON it wrote.
READER = ROOT / "facts" / "gauge_table.py"
FACT_FILES = ("gauges.ini", "variables.tsv", "events.tsv")


def facts_copy(folder, spoil=None, name=None):
    """The repository's facts files copied into folder, name's bytes spoiled."""
    for f in FACT_FILES:
        data = (ROOT / "facts" / f).read_bytes()
        if f == name:
            data = spoil(data)
            if data is None:
                continue
        (folder / f).write_bytes(data)
    return folder


def run_cmake_reader(facts, out):
    """CMake's side in script mode, with this Python (FindPython would look
    for one at every run)."""
    cmake = subprocess.run(["cmake", f"-DPython3_EXECUTABLE={sys.executable}", f"-DFACTS={facts}", f"-DOUT={out}",
                            "-P", str(ROOT / "cmake" / "gauge_table.cmake")], capture_output=True, text=True, timeout=60)
    return cmake.returncode, " ".join((cmake.stdout + cmake.stderr).split())


def test_cmake_takes_the_tables_modules_from_the_readers_json(tmp_path):
    status, said = run_cmake_reader(facts_copy(tmp_path), tmp_path / "out")
    assert status == 0, f"CMake refuses the table: {said}"
    assert f"the facts of {';'.join(GAUGES)}" in said, f"CMake read {said}; {TABLE} lists {list(GAUGES)}"
    made = sorted(str(p.relative_to(tmp_path / "out")) for p in (tmp_path / "out").rglob("*") if p.is_file())
    assert made == sorted(["gauge_table.json", "gauge_table.h", "gauge_variables.h", "gauge_numbers.h",
                           *(f"{g}/gauge_facts.h" for g in GAUGES)]), made


def replace(old, new):
    """The first old in the file's text made new (a lone surrogate in new is
    that byte as it is: "\\udcff" is 0xff)."""
    def spoil(data):
        assert old.encode() in data, old
        return data.replace(old.encode(), new.encode("utf-8", "surrogateescape"), 1)
    return spoil


# A broken table, as every side meets it: (row, the file spoiled, how, the
# line that the sentence names (its text after spoiling, None for the file
# alone), the sentence after "facts/FILE:LINE: ").
BROKEN_TABLES = [
    ("a key unknown", "gauges.ini", replace("kind = pressure_lamp\n", "kind = pressure_lamp\ncolour = red\n"),
     "colour = red", "colour is not one of the keys of a gauge"),
    ("a key missing", "gauges.ini", replace("width_mm = 20\n", ""), "[Wexa_Warn_Fuel_Press]",
     "Wexa_Warn_Fuel_Press has no width_mm"),
    ("a key twice", "gauges.ini", replace("size = 64 x 64\n", "size = 64 x 64\nsize = 32 x 32\n"),
     "size = 32 x 32", "size is given twice for Wexa_Warn_Fuel_Press"),
    ("a kind unknown", "gauges.ini", replace("kind = prop_control", "kind = knob"), "kind = knob",
     "Wexa_Prop_Control: kind is 'knob', not one of"),
    ("a variable unknown", "gauges.ini", replace("reads = fuel_pressure", "reads = fuel_presure"),
     "reads = fuel_presure", "Wexa_Warn_Fuel_Press: reads names fuel_presure, which facts/variables.tsv does not list"),
    ("an event unknown", "gauges.ini", replace("sends = 65923", "sends = 65924"), "sends = 65924",
     "Wexa_Prop_Control: sends names event 65924, which facts/events.tsv does not list"),
    ("an event not a number", "gauges.ini", replace("sends = 66339", "sends = fuel_pump_toggle"),
     "sends = fuel_pump_toggle", "Wexa_Switch_Boost_Pump: sends names 'fuel_pump_toggle', not an event number"),
    ("a lamp without a threshold", "gauges.ini", replace("threshold = 8 psi", "threshold = -"), "threshold = -",
     "Wexa_Warn_Fuel_Press: threshold is '-', not a lamp's pressure in psi"),
    ("a size not W x H", "gauges.ini", replace("size = 64 x 64", "size = 64"), "size = 64",
     "Wexa_Warn_Fuel_Press: size is '64', not the natural size as 'W x H' in pixels"),
    ("a width not a number", "gauges.ini", replace("width_mm = 80", "width_mm = 80mm"), "width_mm = 80mm",
     "Wexa_Prop_Control: width_mm is '80mm', not a whole number"),
    ("a line of no form", "gauges.ini", replace("kind = pressure_lamp\n", "kind = pressure_lamp\nkind: lamp\n"),
     "kind: lamp", "neither a [MODULE] heading, a 'key = value' line nor a # comment"),
    ("a table not UTF-8", "gauges.ini", replace("title = oil pressure", "title = oil pr\udcffssure"),
     "title = oil pr", "this line is not UTF-8 text"),
    ("a variable's field missing", "variables.tsv", replace("\tpsf\t-\t0..14400\tfuel pressure", "\tpsf\t0..14400\tfuel pressure"),
     "425\t", "expected 6 fields separated by tabs (number, name, unit, full, range, what), found 5"),
    ("a variable's range unreadable", "variables.tsv", replace("0..16384", "0-16384"), "129\t",
     "range is '0-16384', not LOW..HIGH"),
    ("a variable no gauge reads", "variables.tsv", lambda d: d + b"999\tcarb_heat\t-\t-\t0..1\tcarburettor heat\n",
     "999\t", "carb_heat is read by no gauge of facts/gauges.ini"),
    ("an event's number unreadable", "events.tsv", replace("65923\t", "0x10183\t"), "0x10183",
     "number is '0x10183', not a whole number"),
    ("an event's name twice", "events.tsv", replace("fuel_pump_toggle", "prop_pitch_set"), "66339",
     "name prop_pitch_set is given twice (first at line"),
    ("an event no gauge sends", "events.tsv", lambda d: d + b"65924\tprop_pitch_dec\tpropeller lever down\n",
     "65924", "event 65924 (prop_pitch_dec) is sent by no gauge of facts/gauges.ini"),
    ("the events missing", "events.tsv", lambda d: None, None, "cannot be read: No such file or directory"),
]


@pytest.mark.parametrize("row", BROKEN_TABLES, ids=[r[0] for r in BROKEN_TABLES])
def test_a_broken_table_is_refused_with_its_file_line_and_key_named(tmp_path, row):
    """Each side says the reader's one sentence, naming the file, the line
    and the key, and nothing is written for the build."""
    name, spoiled, spoil, where, sentence = row
    (tmp_path / "facts").mkdir()
    facts = facts_copy(tmp_path / "facts", spoil, spoiled)
    if where is None:
        prefix = f"facts/{spoiled} "
    else:
        text = (facts / spoiled).read_bytes().decode("utf-8", "surrogateescape")
        prefix = f"facts/{spoiled}:{text[:text.index(where)].count(chr(10)) + 1}: "

    with pytest.raises(gauge_table.TableError) as python:
        gauge_table.gauges(facts)
    said = str(python.value)
    assert said.startswith(prefix) and sentence in said and "\n" not in said, f"{name}: gauge_table.py says {said!r}"

    program = subprocess.run([sys.executable, str(READER), "--facts", str(facts), "--write", str(tmp_path / "out")],
                             capture_output=True, text=True, timeout=60)
    assert (program.returncode, program.stdout, program.stderr) == (1, "", said + "\n"), \
        f"{name}: gauge_table.py --write exits {program.returncode} saying {program.stderr!r}"

    status, cmake = run_cmake_reader(facts, tmp_path / "out")
    assert status != 0 and said in cmake, f"{name}: CMake says {cmake}"
    assert not (tmp_path / "out").exists(), f"{name}: the reader wrote {list((tmp_path / 'out').rglob('*'))} all the same"
