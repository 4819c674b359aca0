#!/usr/bin/env python3
"""Draws the program's icon (a blue speech bubble with three white dots) and writes sms.ico.

The artwork is our own; run this script to regenerate the file after changing it.
"""
import struct


def render(size):
    """BGRA rows, bottom-up, of the bubble at the given size."""
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]
    s = size / 32.0
    blue = (0xD0, 0x78, 0x1E, 0xFF)  # BGRA of RGB(30, 120, 208)
    dark = (0x90, 0x50, 0x10, 0xFF)
    white = (0xFF, 0xFF, 0xFF, 0xFF)
    left, top, right, bottom, r = 2 * s, 4 * s, 30 * s, 22 * s, 6 * s
    for y in range(size):
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            inside = left <= cx <= right and top <= cy <= bottom
            for (kx, ky) in ((left + r, top + r), (right - r, top + r), (left + r, bottom - r), (right - r, bottom - r)):
                if (cx < left + r or cx > right - r) and (cy < top + r or cy > bottom - r):
                    near_x = kx if abs(cx - kx) < r + 0.01 else None
                    if near_x is not None and abs(cy - ky) <= r and (cx - kx) ** 2 + (cy - ky) ** 2 > r * r:
                        if (cx < left + r) == (kx < size / 2) and (cy < top + r) == (ky < size / 2):
                            inside = False
            # the bubble's tail, bottom left
            if 7 * s <= cx <= 14 * s and bottom <= cy <= 28 * s and (cx - 7 * s) >= (cy - bottom) * 0.0 and cx <= 14 * s - (cy - bottom) * (7.0 / 6.0):
                inside = True
            if inside:
                edge = min(cx - left, right - cx, cy - top, bottom - cy)
                px[y][x] = dark if edge < 1.2 * s and cy <= bottom else blue
    for dot_x in (10, 16, 22):
        for y in range(size):
            for x in range(size):
                if (x + 0.5 - dot_x * s) ** 2 + (y + 0.5 - 13 * s) ** 2 <= (2.2 * s) ** 2:
                    px[y][x] = white
    return list(reversed(px))


def icon_image(size):
    rows = render(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes(c) for row in rows for c in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # the alpha channel decides; the AND mask stays clear
    return header + pixels + mask


def main():
    sizes = (48, 32, 16)
    images = [icon_image(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    out += b''.join(images)
    with open('sms.ico', 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
