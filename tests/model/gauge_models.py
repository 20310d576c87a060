"""Reference models of the gauges, and of the bench as their host, for
model-based random runs.

Each model is a kind of gauge's state machine written from its documented
behaviour: statics, image flags, the events it sends and the sound calls it
makes, plus what the bench as host shows of each step in its trace.  Given
the same steps as the bench, a model predicts every trace line.  Each gauge
of the gauge table (facts/gauges.ini) gets its kind's model with its own
facts from there: its variables, threshold, events and size.  The record
addresses come from `gaugebench info --json` (where the linker put things);
everything else comes from the model alone.
"""
import json
import math
import random
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "facts"))
import gauge_table  # noqa: E402

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
MOUSE_LEFTSINGLE = 0x20000000
MOUSE_LEFTDRAG = 0x00800000
IMAGE_HIDDEN = 0x40000000
FEATHER_VALUE = -61439          # 0xFFFF1001 as a signed 32-bit value
CLICK_SOUND_ID = 0x3000

# The host's mouse-event flags by the names the trace gives them, in the
# order it lists them (bench/README.md).
MOUSE_EVENTS = [
    ("click", 0x20000000), ("right-click", 0x80000000), ("middle-click", 0x40000000),
    ("double-click", 0x04000000), ("right-double-click", 0x10000000), ("middle-double-click", 0x08000000),
    ("drag", 0x00800000), ("right-drag", 0x02000000), ("middle-drag", 0x01000000), ("move", 0x00400000),
    ("repeat", 0x00200000), ("release", 0x00020000), ("right-release", 0x00080000), ("middle-release", 0x00040000),
]


def mouse_event(flags):
    """The trace's "event" for these flags: the names joined with '+', the
    bits without a name as 0x%08x, "none" for 0."""
    names = [name for name, bit in MOUSE_EVENTS if flags & bit]
    rest = flags & ~sum(bit for _, bit in MOUSE_EVENTS)
    if rest:
        names.append(f"0x{rest:08x}")
    return "+".join(names) or "none"


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - 2**32 if v & 0x80000000 else v


def to_f64(v):
    """v rounded to a 64-bit float (Python floats already are)."""
    return struct.unpack("<d", struct.pack("<d", float(v)))[0]


def real(v):
    """A float as the trace writes it (non-finite values as strings)."""
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return v


def addr(a):
    return "0x%08x" % a


class Layout:
    """Where the linker put the records: read once per module from info."""

    def __init__(self, bench, module_path):
        out = subprocess.run([bench, "info", module_path, "--json"], capture_output=True,
                             text=True, check=True, timeout=60).stdout
        info = json.loads(out)
        self.base = int(info["preferred_base"], 16)
        self.gauge = int(info["gauge"]["address"], 16)
        self.first = int(info["elements"][0]["address"], 16)
        self.table = int(info["mouse"]["table"], 16) if info.get("mouse") else None


class HostModel:
    """What the bench does around the gauge: variables, sound library,
    mouse areas and the trace lines of each step."""

    def __init__(self, layout, areas, background_size):
        self.layout = layout
        self.areas = areas            # [(left, top, width, height, mask)] child areas, in table order
        self.background_size = background_size
        self.vars = {}
        self.load_queue = []
        self.play_queue = []
        self.sounds = set()           # live sound handles
        self.next_handle = 1
        self.installed = False        # between install and kill
        self.registered = False
        self.table_installed = False  # a mouse table stays "installed" after kill
        self.height = background_size[1]
        self.out = []

    def emit(self, **line):
        self.out.append(line)

    def var(self, n):
        return self.vars.get(n, 0.0)

    # host services, as the trace shows them
    def element_list(self, service, **extra):
        self.emit(call=service, element=addr(self.layout.first), **extra)

    def lookup_var(self, n):
        self.emit(call="lookup_var", var=n, value=real(self.var(n)))
        return self.var(n)

    def trigger_key_event(self, event, value):
        self.emit(call="trigger_key_event", event=event, value=value if isinstance(value, OneOf) else wrap32(value))

    def mouse_install(self):
        w, h = self.background_size
        self.height = h
        self.table_installed = True
        self.emit(call="mouse_list_install", table=addr(self.layout.table), gauge=addr(self.layout.gauge),
                  size=[w, h])
        self.registered = True
        self.emit(call="mouse_list_register", table=addr(self.layout.table), gauge=addr(self.layout.gauge))

    def mouse_kill(self):
        self.registered = False
        self.emit(call="mouse_list_unregister", table=addr(self.layout.table), gauge=addr(self.layout.gauge))

    # the sound library stand-in
    def sound_load(self, handle_now, module):
        result = self.load_queue.pop(0) if self.load_queue else 1
        self.sounds.discard(handle_now)
        handle = 0
        if result != 0:
            handle = self.next_handle
            self.next_handle += 1
            self.sounds.add(handle)
        self.emit(call="sound_load", id=CLICK_SOUND_ID, module=addr(module), result=result, handle=handle)
        return result, handle

    def sound_play(self, handle):
        result = self.play_queue.pop(0) if self.play_queue else 1
        if handle not in self.sounds:
            self.emit(call="sound_play", handle=handle, arg=0, result=0, error=f"unknown handle {handle}")
            return 0
        self.emit(call="sound_play", handle=handle, arg=0, result=result)
        return result

    def sound_release(self, handle):
        self.sounds.discard(handle)
        self.emit(call="sound_release", handle=handle)

    def hit(self, x, y, flags):
        """The child area a pointer event goes to: (number, x_rel, y_rel) or None."""
        if not self.registered:
            return None
        for n, (left, top, width, height, mask) in enumerate(self.areas, 1):
            if not mask & flags:
                continue
            rx, ry = x - left, y - top
            if 0 <= rx < width and 0 <= ry < height:
                return n, rx, ry
        return None


class GaugeModel:
    # A gauge's own model (model_for) sets these from its row of the table.
    name = None
    gauge = None
    areas = []
    background_size = None
    variables = []

    def __init__(self, layout):
        self.host = HostModel(layout, self.areas, self.background_size)

    # Each step returns the trace lines it causes (after its step line).
    def step(self, words):
        h = self.host
        h.out = []
        kind = words[0]
        if kind == "set":
            h.vars[int(words[1])] = float(words[2])
        elif kind == "sound":
            queue = h.load_queue if words[1] == "load" else h.play_queue
            queue.extend(int(w) for w in words[2:])
        elif kind == "fpu":
            pass  # the gauges compute in SSE2 doubles: x87 precision changes nothing
        elif kind == "size":
            h.height = int(words[2])
        elif kind == "flags":
            h.emit(flags=self.flags())
        elif kind == "mouse":
            x, y, flags = int(words[1]), int(words[2]), int(words[3], 0)
            area = h.hit(x, y, flags)
            if area is None:
                h.emit(mouse=[x, y], flags=flags, event=mouse_event(flags), area=None)
            else:
                n, rx, ry = area
                h.emit(mouse=[x, y], flags=flags, event=mouse_event(flags), area=n, at=[rx, ry])
                h.emit(**{"return": self.handler(n, rx, ry, flags)})
        elif kind == "handler":
            n, x, y, flags = int(words[1]), int(words[2]), int(words[3]), int(words[4], 0)
            h.emit(**{"return": self.handler(n, x, y, flags)})
        elif kind == "query":
            h.element_list("element_list_query")
            h.emit(**{"return": 0})
        elif kind == "generate":
            h.element_list("element_list_generate", phase=int(words[1]))
            h.emit(**{"return": None})
        else:
            getattr(self, kind)()
            h.emit(**{"return": None})
        return h.out

    def install(self):
        self.host.installed = True
        self.host.element_list("element_list_install", module=addr(self.host.layout.base))

    def initialize(self):
        self.host.element_list("element_list_initialize")

    def update(self):
        self.host.element_list("element_list_update")

    def draw(self):
        self.host.element_list("element_list_plot")

    def kill(self):
        self.host.installed = False
        self.host.element_list("element_list_kill")


class LampModel(GaugeModel):
    """A pressure lamp: its pressure and threshold are its row's."""

    def __init__(self, layout):
        super().__init__(layout)
        self.icon_flags = 0x7

    def flags(self):
        return [0x1, self.icon_flags]

    def update(self):
        psi = self.host.lookup_var(self.gauge.variable.number) / 144.0
        if psi >= self.gauge.threshold_psi:
            self.icon_flags |= IMAGE_HIDDEN
        else:
            self.icon_flags &= ~IMAGE_HIDDEN


class PropControlModel(GaugeModel):
    """The knob: it reads the lever and the feathered flag, in that order,
    and sends the lever event."""
    areas = [(65, 60, 35, 60, MOUSE_LEFTSINGLE), (5, 20, 50, 120, MOUSE_LEFTDRAG)]

    def __init__(self, layout):
        super().__init__(layout)
        self.feather_pulled = 0
        self.knob_flags = 0x3
        self.pulled_flags = 0x40000003

    def flags(self):
        return [0x1, self.knob_flags, self.pulled_flags]

    def install(self):
        super().install()
        self.host.mouse_install()

    def update(self):
        h = self.host
        super().update()
        lever, feathered = (v.number for v in self.gauge.reads)
        x = h.var(lever)
        out = 16384.0 if x > 16384.0 else x
        h.emit(call="value_callback", var=lever, **{"in": real(x), "out": real(out)})
        is_feathered = h.lookup_var(feathered)
        if self.feather_pulled == 1 and not (is_feathered < 0.0 or is_feathered > 0.0):
            h.trigger_key_event(self.gauge.sends[0], FEATHER_VALUE)

    def kill(self):
        self.host.mouse_kill()
        super().kill()
        self.host.trigger_key_event(self.gauge.sends[0], 16384)

    def handler(self, n, x, y, flags):
        if n == 1:
            self.feather_pulled ^= 1
            if self.feather_pulled:
                self.pulled_flags &= ~IMAGE_HIDDEN
                self.knob_flags |= IMAGE_HIDDEN
            else:
                self.knob_flags &= ~IMAGE_HIDDEN
                self.pulled_flags |= IMAGE_HIDDEN
            return 0
        if self.feather_pulled:
            return 0
        span = self.host.height * 0.65
        zero_row = math.trunc(span)
        rows_up = zero_row - y
        literal = self.lever(wrap32(wrap32(rows_up) << 14) / span)
        if INT32_MIN <= rows_up * 16384 <= INT32_MAX:
            value = literal
        else:
            # The product leaves the 32-bit range.  Taken literally it wraps
            # around; formed without overflow it gives the clamped value of
            # the true quotient.  Either is accepted.
            value = OneOf(literal, self.lever(rows_up * 16384 / span))
        self.host.trigger_key_event(self.gauge.sends[0], value)
        return 0

    @staticmethod
    def lever(q):
        """The quotient truncated toward zero and clamped to 0..16384 (a
        quotient beyond the 32-bit range clamps like its truncation would)."""
        if q >= 16384:
            return 16384
        if q <= 0:
            return 0
        return math.trunc(q)


class BoostPumpSwitchModel(GaugeModel):
    """The switch: its click sends its one event."""
    areas = [(0, 0, 30, 50, MOUSE_LEFTSINGLE)]

    def __init__(self, layout):
        super().__init__(layout)
        self.click_sound_loaded = 0
        self.click_sound = 0
        self.click_sound_module = 0

    def flags(self):
        return [0x1, 0x3]

    def install(self):
        super().install()
        self.host.mouse_install()
        self.click_sound_module = self.host.layout.base
        self.click_sound_loaded, self.click_sound = self.host.sound_load(self.click_sound, self.click_sound_module)

    def kill(self):
        self.host.mouse_kill()
        super().kill()
        self.host.sound_release(self.click_sound)
        self.click_sound = 0

    def handler(self, n, x, y, flags):
        h = self.host
        if self.click_sound_loaded != 0:
            if h.sound_play(self.click_sound) == 0:
                self.click_sound_loaded, self.click_sound = h.sound_load(self.click_sound, self.click_sound_module)
                if self.click_sound_loaded == 1:
                    h.sound_play(self.click_sound)
        h.trigger_key_event(self.gauge.sends[0], 0)
        return 0


class OneOf:
    """A value the model leaves open between a few choices."""

    def __init__(self, *choices):
        self.choices = choices

    def __eq__(self, other):
        return any(other == c for c in self.choices)

    def __repr__(self):
        return "one of " + ", ".join(map(repr, self.choices))

KIND_MODELS = {"pressure_lamp": LampModel, "prop_control": PropControlModel, "boost_pump_switch": BoostPumpSwitchModel}


def model_for(gauge):
    """The model of one gauge of the table: its kind's, with its facts."""
    if gauge.kind not in KIND_MODELS:
        raise gauge_table.TableError(f"facts/gauges.ini gives {gauge.module} the kind {gauge.kind}, which has no model")
    return type(gauge.module, (KIND_MODELS[gauge.kind],), {
        "name": gauge.module, "gauge": gauge, "background_size": gauge.size,
        "variables": [v.number for v in gauge.reads]})


MODELS = {g.module: model_for(g) for g in gauge_table.gauges()}


# ---- random steps ---------------------------------------------------------------

EXTREME_VALUES = ["nan", "inf", "-inf", "-0.0", "0.0", "1.7976931348623157e+308", "-1.7976931348623157e+308",
                  "5e-324", "-5e-324", "2.2250738585072014e-308"]
SOUND_RESULTS = [0, 1, 1, 1, 2, -1, 5, INT32_MIN, INT32_MAX]
EXTREME_INTS = [0, 1, -1, INT32_MIN, INT32_MAX, 16384, -16384, 131071, -131073, 2**30]


# every lamp's threshold, in psf
LAMP_THRESHOLDS_PSF = [g.threshold_psf for g in gauge_table.gauges() if g.kind == "pressure_lamp"]


def random_value(rng, var):
    roll = rng.random()
    if roll < 0.25:
        return rng.choice(EXTREME_VALUES)
    if roll < 0.5:
        # near the thresholds and ends that the gauges test against
        centre = rng.choice([0.0, *LAMP_THRESHOLDS_PSF, 16384.0, 1.0])
        return repr(centre + rng.choice([-1.0, -1e-9, 0.0, 1e-9, 1.0, 0.5]) * rng.choice([1, 1, 1e-3]))
    if roll < 0.75:
        return repr(rng.uniform(-20000.0, 40000.0))
    return repr(rng.uniform(-1, 1) * 10 ** rng.randint(-300, 300))


def random_steps(model_class, rng, count):
    """A host-valid sequence: routines only between install and kill, pointer
    events anywhere at any time."""
    steps, installed = [], False
    has_areas = bool(model_class.areas)
    variables = list(model_class.variables) + [rng.randint(1, 1000)]
    while len(steps) < count:
        roll = rng.random()
        if not installed:
            if roll < 0.3:
                steps.append("install")
                installed = True
                continue
        if roll < 0.12:
            var = rng.choice(variables)
            steps.append(f"set {var} {random_value(rng, var)}")
        elif roll < 0.30:
            if has_areas and rng.random() < 0.7:
                left, top, width, height, mask = rng.choice(model_class.areas)
                x = left + rng.randint(-2, width + 1)
                y = top + rng.randint(-2, height + 1)
            else:
                x, y = rng.randint(-50, 250), rng.randint(-50, 250)
            flags = rng.choice([MOUSE_LEFTSINGLE, MOUSE_LEFTDRAG, MOUSE_LEFTSINGLE | MOUSE_LEFTDRAG, 0, 1,
                                0xFFFFFFFF, rng.getrandbits(32)])
            steps.append(f"mouse {x} {y} 0x{flags:x}")
        elif roll < 0.36:
            kind = rng.choice(["load", "play"]) if issubclass(model_class, BoostPumpSwitchModel) else "play"
            results = " ".join(str(rng.choice(SOUND_RESULTS)) for _ in range(rng.randint(1, 3)))
            steps.append(f"sound {kind} {results}")
        elif roll < 0.40:
            steps.append("flags")
        elif roll < 0.42:
            steps.append("fpu " + rng.choice(["single", "double", "extended"]))
        elif not installed:
            continue
        elif roll < 0.62:
            steps.append("update")
        elif roll < 0.66:
            steps.append(rng.choice(["initialize", "draw", "query"]))
        elif roll < 0.68:
            steps.append(f"generate {rng.choice([0, 1, 2, 3, rng.getrandbits(32)])}")
        elif roll < 0.76 and has_areas:
            n = rng.randint(1, len(model_class.areas))
            x = rng.choice([rng.randint(-200, 300), rng.choice(EXTREME_INTS)])
            y = rng.choice([rng.randint(-200, 300), rng.choice(EXTREME_INTS)])
            steps.append(f"handler {n} {x} {y} 0x{rng.getrandbits(32):x}")
        elif roll < 0.79 and issubclass(model_class, PropControlModel):
            h = rng.choice([160, 160, 161, 159, 80, 1, 2, 3, 1000, rng.randint(1, 400), INT32_MAX,
                            rng.randint(1, INT32_MAX)])
            steps.append(f"size {rng.randint(0, 400)} {h}")
        elif roll < 0.85:
            steps.append("kill")
            installed = False
    return steps


# ---- comparing ----------------------------------------------------------------------


def canonical(value):
    """Floats compared bit for bit (so -0.0 differs from 0.0), other values as they are."""
    if isinstance(value, OneOf):
        return value
    if isinstance(value, float):
        return ("float", repr(value))
    if isinstance(value, list):
        return [canonical(v) for v in value]
    if isinstance(value, dict):
        return {k: canonical(v) for k, v in value.items()}
    return value


def expected_trace(model_class, layout, steps):
    model = model_class(layout)
    lines = [{"call": "DllMain", "reason": 1, "return": 1}, {"call": "module_init"}]
    for number, text in enumerate(steps, 1):
        words = text.split()
        name = f"sound {words[1]}" if words[0] == "sound" else words[0]
        lines.append({"step": name, "line": number})
        lines.extend(model.step(words))
    return lines


def first_difference(expected, got):
    """(index, expected line, got line) of the first line that differs, or None."""
    for i in range(max(len(expected), len(got))):
        e = expected[i] if i < len(expected) else None
        g = got[i] if i < len(got) else None
        if e is None or g is None or canonical(e) != canonical(g):
            return i, e, g
    return None


def run_bench(bench, module_path, steps):
    script = "".join(s + "\n" for s in steps)
    proc = subprocess.run([bench, "run", module_path, "-"], input=script, capture_output=True, text=True,
                          timeout=600)
    trace = [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]
    return trace, proc.returncode, proc.stderr.strip()


def check(bench, module_path, model_class, layout, steps):
    """None if the bench's trace matches the model line for line, else a description."""
    trace, rc, err = run_bench(bench, module_path, steps)
    if rc != 0:
        return f"the bench stopped (exit {rc}): {err}"
    diff = first_difference(expected_trace(model_class, layout, steps), trace)
    if diff is None:
        return None
    i, e, g = diff
    return f"trace line {i + 1}: the model expects {e}, the bench wrote {g}"


ROUTINES_WHILE_INSTALLED = {"initialize", "update", "draw", "query", "generate", "kill", "handler", "size"}


def host_valid(steps):
    """True when the host drives the gauge as it must: install only when not
    installed, every other routine (and direct handler calls) only between
    install and kill."""
    installed = False
    for s in steps:
        word = s.split()[0]
        if word == "install":
            if installed:
                return False
            installed = True
        elif word in ROUTINES_WHILE_INSTALLED:
            if not installed:
                return False
            if word == "kill":
                installed = False
    return True


def shrink(steps, fails, budget=400):
    """The shortest host-valid sequence found that still fails, by dropping
    chunks of steps (delta debugging) while `fails` holds, within `budget`
    runs."""
    chunk = max(1, len(steps) // 2)
    while chunk >= 1 and budget > 0:
        i, changed = 0, False
        while i < len(steps) and budget > 0:
            candidate = steps[:i] + steps[i + chunk:]
            if not candidate or not host_valid(candidate):
                i += chunk
                continue
            budget -= 1
            if fails(candidate):
                steps, changed = candidate, True
            else:
                i += chunk
        if not changed:
            chunk //= 2
    # An install and kill that frame nothing can only go together.
    i = 0
    while i + 1 < len(steps) and budget > 0:
        candidate = steps[:i] + steps[i + 2:]
        if candidate and host_valid(candidate):
            budget -= 1
            if fails(candidate):
                steps = candidate
                continue
        i += 1
    return steps
