#!/usr/bin/env python3
"""Draws the program's own pictures (message icons, DIP switch parts) as PNG files.

Run from this folder: python3 make_artwork.py. The PNGs are kept in the tree; this script is how
they were made, so that they can be redrawn."""
import struct
import zlib

SS = 4  # supersampling per axis


def png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) in 0..255 for the pixel centre area."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = pixel(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return ((px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2) ** 0.5


def error_icon(x, y):  # 581: red disc with a white cross
    if not in_circle(x, y, 16, 16, 15):
        return CLEAR
    if not in_circle(x, y, 16, 16, 13.6):
        return (150, 10, 10, 255)
    if seg_dist(x, y, 10, 10, 22, 22) < 2.2 or seg_dist(x, y, 22, 10, 10, 22) < 2.2:
        return (255, 255, 255, 255)
    return (220, 30, 30, 255)


def info_icon(x, y):  # 584: blue disc with a white "i"
    if not in_circle(x, y, 16, 16, 15):
        return CLEAR
    if not in_circle(x, y, 16, 16, 13.6):
        return (20, 60, 150, 255)
    if in_circle(x, y, 16, 9, 2.3) or (14 <= x <= 18 and 13 <= y <= 25):
        return (255, 255, 255, 255)
    return (40, 110, 220, 255)


def inside_triangle(x, y, pts):
    (x1, y1), (x2, y2), (x3, y3) = pts
    d1 = (x - x2) * (y1 - y2) - (x1 - x2) * (y - y2)
    d2 = (x - x3) * (y2 - y3) - (x2 - x3) * (y - y3)
    d3 = (x - x1) * (y3 - y1) - (x3 - x1) * (y - y1)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def warning_icon(x, y):  # 587: yellow triangle with a black "!"
    outer = ((16, 1.5), (30.5, 29.5), (1.5, 29.5))
    inner = ((16, 4.5), (28, 27.8), (4, 27.8))
    if not inside_triangle(x, y, outer):
        return CLEAR
    if not inside_triangle(x, y, inner):
        return (40, 40, 40, 255)
    if (14.5 <= x <= 17.5 and 10 <= y <= 20.5) or in_circle(x, y, 16, 24, 1.8):
        return (0, 0, 0, 255)
    return (250, 200, 20, 255)


def dip_block(x, y):  # 2034: the switch body, 164 x 75, with eight slots at x = 8 + 20 i, y = 17
    if x < 1 or y < 1 or x > 163 or y > 74:
        return (60, 60, 60, 255)
    for i in range(8):
        sx = 8 + 20 * i
        if sx - 1 <= x < sx + 9 and 16 <= y < 58:
            return (30, 30, 30, 255)
    if 6 <= y < 14:  # "ON" side marking
        return (240, 240, 240, 255) if 4 <= x < 160 and 9 <= y < 11 else (200, 30, 30, 255)
    return (200, 30, 30, 255)


def switch(on):  # 2035 / 2036: one slot, 8 x 40, the lever up when on
    def pixel(x, y):
        lever = y < 18 if on else y >= 22
        if lever:
            return (245, 245, 245, 255) if 1 <= x < 7 else (170, 170, 170, 255)
        return (45, 45, 45, 255)
    return pixel


def device_icon(x, y):  # 524: the default tree icon, a grey device box with a green lamp, 16 x 16
    if not (1 <= x < 15 and 2 <= y < 14):
        return CLEAR
    if x < 2 or x >= 14 or y < 3 or y >= 13:
        return (70, 70, 80, 255)
    if in_circle(x, y, 11, 6, 1.6):
        return (30, 190, 60, 255)
    if 4 <= x < 9 and (5 <= y < 6 or 8 <= y < 9 or 11 <= y < 12):
        return (90, 90, 100, 255)
    return (200, 202, 208, 255)


def family_icon(colour):  # icons of the shipped family tree: a coloured folder tab, 16 x 16
    def pixel(x, y):
        if 1 <= x < 7 and 2 <= y < 4:
            return colour
        if 1 <= x < 15 and 4 <= y < 14:
            edge = x < 2 or x >= 14 or y >= 13
            return tuple(int(c * 0.6) for c in colour[:3]) + (255,) if edge else colour
        return CLEAR
    return pixel


def frame_icon(hosted):  # 128 / 985: the frame's icon, a drive box; hosted adds the host's blue link
    def pixel(x, y):
        if hosted and (in_circle(x, y, 23, 23, 8.5)):
            if in_circle(x, y, 23, 23, 7):
                # two chain links on the badge
                if (in_circle(x, y, 21.2, 23, 3.2) and not in_circle(x, y, 21.2, 23, 2.0)) or \
                   (in_circle(x, y, 24.8, 23, 3.2) and not in_circle(x, y, 24.8, 23, 2.0)):
                    return (255, 255, 255, 255)
                return (40, 100, 200, 255)
            return (255, 255, 255, 255)
        if not (3 <= x < 29 and 4 <= y < 28):
            return CLEAR
        if x < 5 or x >= 27 or y < 6 or y >= 26:
            return (70, 70, 80, 255)
        if in_circle(x, y, 21, 11, 2.6):
            return (30, 190, 60, 255)
        if 8 <= x < 16 and (10 <= y < 12 or 15 <= y < 17 or 20 <= y < 22):
            return (90, 90, 100, 255)
        return (200, 202, 208, 255)
    return pixel


png("524.png", 16, 16, device_icon)
png("581.png", 32, 32, error_icon)
png("584.png", 32, 32, info_icon)
png("587.png", 32, 32, warning_icon)
png("2034.png", 164, 75, dip_block)
png("2035.png", 8, 40, switch(True))
png("2036.png", 8, 40, switch(False))
png("128.png", 32, 32, frame_icon(False))
png("985.png", 32, 32, frame_icon(True))

if __name__ == "__main__" and len(__import__("sys").argv) > 1:
    # The Base64 icons of data/FmwTree.xml: make_artwork.py --tree prints them.
    import base64, os, tempfile
    for name, colour in (("servo", (60, 120, 220, 255)), ("supply", (230, 150, 30, 255))):
        path = os.path.join(tempfile.mkdtemp(), name + ".png")
        png(path, 16, 16, family_icon(colour))
        print(name, base64.b64encode(open(path, "rb").read()).decode())
