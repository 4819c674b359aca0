#!/usr/bin/env python3
"""Draws the program's four animated busy cursors and writes them as RIFF ACON (.ani) files.

Each cursor is 32x32 with 32-bit colour, eight frames shown 1/12 s each (5 jiffies). The frames are
our own artwork: a ring of dots or bars whose bright spot travels round, in four colour schemes.
Run it after changing the artwork; the .ani files it writes are committed and embedded by cursors.rc.
"""
import math
import os
import struct

SIZE = 32
FRAMES = 8
JIFFIES = 5  # 1/60 s units per frame


def blend(dst, src):
    """Porter-Duff 'over' for (b, g, r, a) tuples with a in 0..255."""
    sa = src[3] / 255.0
    da = dst[3] / 255.0
    oa = sa + da * (1 - sa)
    if oa <= 0:
        return (0, 0, 0, 0)
    out = [int(round((src[i] * sa + dst[i] * da * (1 - sa)) / oa)) for i in range(3)]
    return (out[0], out[1], out[2], int(round(oa * 255)))


def disc(img, cx, cy, radius, colour):
    """Anti-aliased filled circle."""
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            cover = max(0.0, min(1.0, radius - d + 0.5))
            if cover > 0:
                c = (colour[0], colour[1], colour[2], int(colour[3] * cover))
                img[y][x] = blend(img[y][x], c)


def bar(img, angle, inner, outer, width, colour):
    """Anti-aliased radial bar from the centre's inner to outer radius."""
    c = SIZE / 2
    ux, uy = math.cos(angle), math.sin(angle)
    for y in range(SIZE):
        for x in range(SIZE):
            px, py = x + 0.5 - c, y + 0.5 - c
            t = px * ux + py * uy
            dist_line = abs(-px * uy + py * ux)
            if inner - 0.5 <= t <= outer + 0.5:
                cover = max(0.0, min(1.0, width / 2 - dist_line + 0.5))
                cover *= max(0.0, min(1.0, min(t - inner + 0.5, outer - t + 0.5)))
                if cover > 0:
                    img[y][x] = blend(img[y][x], (colour[0], colour[1], colour[2], int(colour[3] * cover)))


def draw_frame(style, base, frame):
    img = [[(0, 0, 0, 0) for _ in range(SIZE)] for _ in range(SIZE)]
    # A soft white halo keeps the cursor visible on dark backgrounds.
    disc(img, SIZE / 2, SIZE / 2, 15, (255, 255, 255, 150))
    for k in range(FRAMES):
        age = (frame - k) % FRAMES  # 0 = brightest, the head of the moving spot
        alpha = int(255 * (1.0 - age / FRAMES) ** 1.5) + 40
        alpha = min(alpha, 255)
        angle = 2 * math.pi * k / FRAMES - math.pi / 2
        colour = (base[2], base[1], base[0], alpha)  # stored as BGRA
        if style == "dots":
            disc(img, SIZE / 2 + 10 * math.cos(angle), SIZE / 2 + 10 * math.sin(angle), 2.6, colour)
        else:
            bar(img, angle, 5.5, 13, 3.2, colour)
    return img


def cur_file(img, hot):
    """One frame as a .cur file: ICONDIR, one entry with the hot spot, a 32-bit DIB and its AND mask."""
    xor = b"".join(bytes(p) for row in reversed(img) for p in row)
    mask_row_bytes = ((SIZE + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(img):
        bits = bytearray(mask_row_bytes)
        for x, p in enumerate(row):
            if p[3] == 0:  # fully transparent pixels show the screen
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + bytes(mask)
    icondir = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, hot[0], hot[1], len(image), 6 + 16)
    return icondir + entry + image


def chunk(tag, data):
    pad = b"\0" if len(data) % 2 else b""
    return tag + struct.pack("<I", len(data)) + data + pad


def ani_file(frames, title):
    anih = struct.pack("<9I", 36, len(frames), len(frames), 0, 0, 0, 0, JIFFIES, 1)  # 1 = frames are icons
    info = chunk(b"INAM", title.encode("ascii") + b"\0")
    fram = b"fram" + b"".join(chunk(b"icon", f) for f in frames)
    body = b"ACON" + chunk(b"LIST", b"INFO" + info) + chunk(b"anih", anih) + chunk(b"LIST", fram)
    return b"RIFF" + struct.pack("<I", len(body)) + body


CURSORS = [
    ("crCursor_ajax01.ani", "dots", (40, 90, 200)),
    ("crCursor_ajax02.ani", "bars", (110, 110, 110)),
    ("crCursor_ajax03.ani", "dots", (20, 150, 70)),
    ("crCursor_ajax04.ani", "bars", (200, 90, 30)),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, style, colour in CURSORS:
        frames = [cur_file(draw_frame(style, colour, f), (SIZE // 2, SIZE // 2)) for f in range(FRAMES)]
        with open(os.path.join(here, name), "wb") as out:
            out.write(ani_file(frames, "busy " + style))


if __name__ == "__main__":
    main()
