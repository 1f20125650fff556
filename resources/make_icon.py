#!/usr/bin/env python3
"""Draws the default launcher icon, resources/braxel.ico: a box seen from above on a blue tile.

The icon is drawn here, from geometry alone, so that it can be changed and drawn again:

    python3 resources/make_icon.py [OUTPUT.ico]

Every size is rendered from the same shapes with 4x4 supersampling. The small sizes are stored
as 32-bit bitmaps (every version of Windows reads those), 256x256 as PNG (Windows Vista and
later), which keeps the file small. Only the standard library is used, and the output is the
same on every run, so the committed file can be checked against a fresh drawing.
"""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
SUPERSAMPLE = 4

TILE_TOP = (0x1F, 0x3A, 0x93)
TILE_BOTTOM = (0x2E, 0x86, 0xDE)
BOX_TOP = (0xFF, 0xD1, 0x66)
BOX_LEFT = (0xF4, 0xA2, 0x61)
BOX_RIGHT = (0xE7, 0x6F, 0x51)
TAPE = (0xFF, 0xF3, 0xD6)

# The box: an isometric cube in the unit square, its three visible faces as convex polygons
# listed clockwise (y grows downwards).
T, UL, UR, C = (0.5, 0.15), (0.19, 0.33), (0.81, 0.33), (0.5, 0.51)
LL, LR, B = (0.19, 0.69), (0.81, 0.69), (0.5, 0.87)
# The tape across the lid, from the middle of one edge of the top face to the opposite one.
TAPE_WIDTH = 0.07


def lerp(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)


def tape_polygon():
    start, end = lerp(UL, T, 0.5), lerp(C, UR, 0.5)
    dx, dy = end[0] - start[0], end[1] - start[1]
    length = (dx * dx + dy * dy) ** 0.5
    nx, ny = -dy / length * TAPE_WIDTH / 2, dx / length * TAPE_WIDTH / 2
    return [(start[0] - nx, start[1] - ny), (end[0] - nx, end[1] - ny),
            (end[0] + nx, end[1] + ny), (start[0] + nx, start[1] + ny)]


SHAPES = [
    ([T, UR, C, UL], BOX_TOP),
    ([UL, C, B, LL], BOX_LEFT),
    ([C, UR, LR, B], BOX_RIGHT),
    (tape_polygon(), TAPE),
]


def inside_convex(polygon, x, y):
    sign = 0
    for i in range(len(polygon)):
        x0, y0 = polygon[i]
        x1, y1 = polygon[(i + 1) % len(polygon)]
        cross = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0)
        if cross != 0:
            if sign == 0:
                sign = 1 if cross > 0 else -1
            elif (cross > 0) != (sign > 0):
                return False
    return True


def inside_tile(x, y):
    """The rounded square the icon sits on, with a small margin."""
    margin, radius = 0.03, 0.2
    lo, hi = margin + radius, 1 - margin - radius
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def sample(x, y):
    """The colour (r, g, b, a) at a point of the unit square."""
    if not inside_tile(x, y):
        return (0, 0, 0, 0)
    colour = tuple(TILE_TOP[k] + (TILE_BOTTOM[k] - TILE_TOP[k]) * y for k in range(3))
    for polygon, fill in SHAPES:
        if inside_convex(polygon, x, y):
            colour = fill
    return colour + (255,)


def render(size):
    """Rows of (b, g, r, a) pixels, top row first, with premultiplied averaging."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    cr, cg, cb, ca = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(b / a), round(g / a), round(r / a), round(a / (n * n))))
        rows.append(row)
    return rows


def bitmap_image(size, rows):
    """A 32-bit DIB as icons store it: doubled height, bottom row first, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(channel for pixel in row for channel in pixel) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:  # transparent where the alpha channel is empty
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png_image(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(c for (b, g, r, a) in row for c in (r, g, b, a)) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icon_file():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_image(size, rows) if size >= 256 else bitmap_image(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        # Width and height 0 stand for 256.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else __file__.rsplit("/", 1)[0] + "/braxel.ico"
    with open(output, "wb") as f:
        f.write(icon_file())


if __name__ == "__main__":
    main()
