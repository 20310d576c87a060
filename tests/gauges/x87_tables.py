"""The x87 tables: cases where x87 code goes wrong under some control word,
each with its answer worked out in double precision by Python's floats
(IEEE doubles, the reference).  One table, two hosts: each table gives a
script and reads the trace that any host running that script writes (the
bench here, gaugecheck.exe under Wine on real hardware), returning the rows
that came back wrong."""
import math

from bench import FPU_SETTINGS, GAUGES, calls, events, flags_of, same_float, steps

SETTINGS = FPU_SETTINGS

PSF_PER_PSI = 144.0
# lamp -> (its variable, its threshold in psi): every lamp of facts/gauges.ini
LAMPS = {m: (g.variable.number, g.threshold_psi) for m, g in GAUGES.items() if g.kind == "pressure_lamp"}
LIT, DARK = 0x7, 0x40000007


def doubles_around(x, n):
    """x and the n doubles on each side of it."""
    out, lo, hi = [x], x, x
    for _ in range(n):
        lo, hi = math.nextafter(lo, -math.inf), math.nextafter(hi, math.inf)
        out += [lo, hi]
    return out


def lamp_pressures(threshold_psi):
    """The doubles around the lamp's threshold in psf, the ones measured to
    go wrong with plain x87 code, and the extremes."""
    threshold_psf = threshold_psi * PSF_PER_PSI
    values = doubles_around(threshold_psf, 150)
    # Just below each lamp's threshold, within half a single-precision step:
    # where plain x87 code at single precision was measured to round up to
    # the threshold (1151.9999657 for 1152 psf, 2879.99999 for 2880).
    for lamp_psf in sorted(psi * PSF_PER_PSI for _, psi in LAMPS.values()):
        step = 2.0 ** (math.frexp(lamp_psf)[1] - 24)
        values += [lamp_psf - step / 4, lamp_psf - step / 16]
    values += [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308,
               1.7976931348623157e308, -1.7976931348623157e308, math.inf, -math.inf, math.nan,
               -threshold_psf, threshold_psf * 2]
    return values


def lamp_reference(pressure, threshold_psi):
    """The lamp's rule in double precision: dark when psf / 144 >= threshold."""
    return DARK if pressure / PSF_PER_PSI >= threshold_psi else LIT


def lamp_script(lamp, setting):
    var, threshold = LAMPS[lamp]
    return f"fpu {setting}\ninstall\n" + "".join(
        f"set {var} {p!r}\nupdate\nflags\n" for p in lamp_pressures(threshold))


def lamp_wrong(lamp, trace):
    """[(psf, got, expected)] of the rows of lamp_script's trace that differ."""
    _, threshold = LAMPS[lamp]
    pressures = lamp_pressures(threshold)
    got = [f[1] for f in flags_of(trace)]
    if len(got) != len(pressures):
        return [("flags steps", len(got), len(pressures))]
    return [(p, hex(g), hex(lamp_reference(p, threshold)))
            for p, g in zip(pressures, got) if g != lamp_reference(p, threshold)]


def lever_reference(height, y):
    """The lever rule in double precision, step by step; None: nothing sent."""
    if height == 0:
        return None
    span = height * 0.65
    zero_row = math.trunc(span)
    q = ((zero_row - y) * 16384) / span  # an exact integer over a double: one rounding
    v = math.trunc(q)
    return max(0, min(16384, v))


def lever_rows():
    """(height, y): every row of a few heights, the landmark rows of every
    height up to 320, and the traps measured with plain x87 code."""
    rows = set()
    for h in (1, 2, 3, 80, 96, 159, 160, 161, 200):
        rows |= {(h, y) for y in range(-3, h + 4)}
    for h in range(1, 321):
        zero_row = math.trunc(h * 0.65)
        rows |= {(h, y) for y in (-1, 0, 1, h // 3, h // 2, zero_row - 1, zero_row, zero_row + 1, h - 1)}
    rows |= {(160, 0), (96, 23), (2147483647, 0), (2147483647, -2147483648), (0, 5)}
    return sorted(rows)


def lever_script(setting):
    script = f"fpu {setting}\ninstall\n"
    for height, y in lever_rows():
        script += f"size 160 {height}\nhandler 2 30 {y} 0x00800000\n"
    return script


def lever_wrong(trace):
    """[(height, y, sent, expected)] of the rows of lever_script's trace that differ."""
    rows = lever_rows()
    sent = [events(group[1:]) for group in steps(trace) if group[0]["step"] == "handler"]
    if len(sent) != len(rows):
        return [("handler steps", len(sent), len(rows), None)]
    wrong = []
    for (height, y), got in zip(rows, sent):
        want = lever_reference(height, y)
        if got != ([] if want is None else [(65923, want)]):
            wrong.append((height, y, got, want))
    return wrong


NEEDLE_VALUES = [16384.0, 20000.0, 16384.000000000004, 16383.999999999998, math.inf, 8192.5, 0.0, -0.0,
                 -61439.0, -math.inf, math.nan, 5e-324, 1.7976931348623157e308, -1e300, 0.1]


def needle_script(setting):
    return f"fpu {setting}\ninstall\n" + "".join(f"set 129 {v!r}\nupdate\n" for v in NEEDLE_VALUES)


def needle_wrong(trace):
    """[(value, out, expected)] of the rows of needle_script's trace that differ."""
    outs = [c["out"] for c in calls(trace, "value_callback")]
    if len(outs) != len(NEEDLE_VALUES):
        return [("value callbacks", len(outs), len(NEEDLE_VALUES))]
    wrong = []
    for v, out in zip(NEEDLE_VALUES, outs):
        want = 16384.0 if v > 16384.0 else v
        if not same_float(out, want):
            wrong.append((v, out, want))
    return wrong
