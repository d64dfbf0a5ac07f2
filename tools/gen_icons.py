#!/usr/bin/env python3
"""Draws Nimbra's icons and writes them into icons/.

One picture, drawn at every size it is needed in: a near-black rounded square with a warm
glow, a large amber dot joined by a thin line to a smaller dot near each side, and below it
a smaller amber dot joined by a thin vertical line to a grey dot near the bottom edge.

Outputs (committed; run again after changing the picture):
  32x32.png, 128x128.png, 128x128@2x.png   bundle icons (RGBA PNG)
  icon.icns                                 PNG entries of 16, 32, 128, 256 pixels
  icon.ico                                  BMP entries of 16, 32, 48 and a PNG of 256
  32x32.rgba                                raw straight-alpha RGBA, the window icon
  tray.png                                  the 22 x 22 status icon

Plain Python 3 (zlib, struct); the output is the same on every run.
  usage: tools/gen_icons.py [output-dir]   (default: icons/ beside this script's folder)
"""
import math
import os
import struct
import sys
import zlib

SQUARE = (0x0E, 0x10, 0x13)  # the stub page's background
AMBER = (0xB8, 0x7A, 0x45)
GREY = (0x6B, 0x68, 0x62)  # the stub page's text colour
GLOW = (0xE0, 0x9A, 0x5C)  # warmer and lighter than the dots, faint

CORNER_RADIUS = 0.22  # of the side
SAMPLES = 4  # per axis and pixel, for the anti-aliasing

# Shapes in unit coordinates (0..1, y downwards), painted in this order over the square.
DOT_Y = 0.37
SHAPES = [
    # horizontal line between the side dots, under the dots
    ("rect", (0.19, DOT_Y - 0.022, 0.81, DOT_Y + 0.022), AMBER),
    # vertical line from the lower amber dot to the grey dot
    ("rect", (0.5 - 0.022, 0.63, 0.5 + 0.022, 0.83), AMBER),
    ("circle", (0.5, DOT_Y, 0.125), AMBER),  # large dot, upper half
    ("circle", (0.19, DOT_Y, 0.065), AMBER),  # side dots
    ("circle", (0.81, DOT_Y, 0.065), AMBER),
    ("circle", (0.5, 0.63, 0.075), AMBER),  # smaller dot below
    ("circle", (0.5, 0.83, 0.06), GREY),  # grey dot near the bottom
]


def in_rounded_square(x, y):
    r = CORNER_RADIUS
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def glow_alpha(x, y):
    # A soft round glow centred on the large dot, fading out smoothly.
    d = math.hypot(x - 0.5, (y - DOT_Y) * 1.15) / 0.42
    if d >= 1:
        return 0.0
    t = 1 - d
    return 0.38 * t * t * (3 - 2 * t)


def inside(shape, x, y):
    kind, g, _ = shape
    if kind == "circle":
        return (x - g[0]) ** 2 + (y - g[1]) ** 2 <= g[2] * g[2]
    return g[0] <= x <= g[2] and g[1] <= y <= g[3]


def sample(x, y):
    """Colour (0..255 floats) and alpha (0..1) of one point of the picture."""
    if not in_rounded_square(x, y):
        return (0.0, 0.0, 0.0), 0.0
    a = glow_alpha(x, y)
    c = tuple(SQUARE[i] * (1 - a) + GLOW[i] * a for i in range(3))
    for shape in SHAPES:
        if inside(shape, x, y):
            c = tuple(float(v) for v in shape[2])
    return c, 1.0


def draw(size):
    """Straight-alpha RGBA bytes of the picture at size x size pixels."""
    out = bytearray()
    n = SAMPLES * SAMPLES
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    c, al = sample(x, y)
                    r += c[0] * al
                    g += c[1] * al
                    b += c[2] * al
                    a += al
            if a == 0:
                out += b"\0\0\0\0"
            else:
                out += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = size * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icns(entries):
    """entries: (four-letter type, PNG bytes)."""
    body = b"".join(t + struct.pack(">I", 8 + len(data)) + data for t, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico_bmp(size, rgba):
    """A 32-bit DIB as an ICO entry holds it: bottom-up BGRA, then a 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    stride = size * 4
    pixels = bytearray()
    for y in reversed(range(size)):
        row = rgba[y * stride:(y + 1) * stride]
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(mask_stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico(entries):
    """entries: (size, image bytes), image bytes a DIB or a PNG."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in entries)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "icons")
    os.makedirs(out_dir, exist_ok=True)

    pictures = {s: draw(s) for s in (16, 22, 32, 48, 128, 256)}
    pngs = {s: png(s, p) for s, p in pictures.items()}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"ic07", pngs[128]),
                           (b"ic08", pngs[256])]),
        "icon.ico": ico([(16, ico_bmp(16, pictures[16])), (32, ico_bmp(32, pictures[32])),
                         (48, ico_bmp(48, pictures[48])), (256, pngs[256])]),
        "32x32.rgba": pictures[32],
        "tray.png": pngs[22],
    }
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
