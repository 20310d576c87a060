"""Writes the contract fixture's two pictures into the folder named: a 16x16
face (grey, the black corners left out by transparency) and a 2x8 needle, as
8-bit bottom-up BMPs with a palette of three colours, for a fixture that the
panel and the server can draw."""
import struct
import sys
from pathlib import Path


PALETTE = [(0, 0, 0), (96, 104, 112), (240, 240, 240)]


def bmp(path, width, height, pixel):
    stride = (width + 3) // 4 * 4
    rows = b"".join(bytes(PALETTE.index(pixel(x, y)) for x in range(width)).ljust(stride, b"\0")
                    for y in reversed(range(height)))
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE).ljust(256 * 4, b"\0")
    offset = 54 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    path.write_bytes(header + info + palette + rows)


def face(x, y):
    inside = (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 7.5 ** 2
    return (96, 104, 112) if inside else (0, 0, 0)


out = Path(sys.argv[1])
bmp(out / "contract_face.bmp", 16, 16, face)
bmp(out / "contract_needle.bmp", 2, 8, lambda x, y: (240, 240, 240))
