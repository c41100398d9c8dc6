#!/usr/bin/env python3
"""Draws the supply setup sheet's brake circuit pictures: the internal resistor (979), the external
resistor with the jumper (980) and the external resistor (981), each a wiring sketch of the supply's
brake terminals, 160 x 96 on a white ground.

Run from this folder: python3 make_brake_artwork.py."""
import struct
import zlib

WHITE = (255, 255, 255)
INK = (40, 40, 40)
BOX = (200, 210, 225)
RESISTOR = (200, 90, 40)
JUMPER = (40, 120, 200)
W, H = 160, 96


def png(path, pixel):
    rows = []
    for y in range(H):
        row = bytearray([0])
        for x in range(W):
            row += bytes(pixel(x, y))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        f.write(chunk(b"IEND", b""))


def rect(x, y, x0, y0, x1, y1):
    return x0 <= x < x1 and y0 <= y < y1


def outline(x, y, x0, y0, x1, y1):
    return rect(x, y, x0, y0, x1, y1) and not rect(x, y, x0 + 2, y0 + 2, x1 - 2, y1 - 2)


def resistor(x, y, x0, y0):  # a zigzag 40 x 12 between two leads
    if not rect(x, y, x0, y0, x0 + 40, y0 + 12):
        return False
    phase = (x - x0) % 10
    level = phase if phase < 5 else 10 - phase
    return abs((y - y0) - level * 2.2) < 1.6


def terminals(x, y):
    # The supply's box with its three brake terminals: +, R internal, R external.
    for tx in (100, 120, 140):
        if (x - tx) ** 2 + (y - 20) ** 2 <= 16:
            return INK
    return None


def sketch(internal, jumper, external):
    def pixel(x, y):
        t = terminals(x, y)
        if t:
            return t
        if outline(x, y, 10, 10, 150, 60):
            return INK
        if rect(x, y, 12, 12, 148, 58):
            # the internal resistor inside the box, wired to the + and R internal terminals
            if internal and resistor(x, y, 30, 30):
                return RESISTOR
            if internal and (rect(x, y, 70, 35, 100, 37) or rect(x, y, 99, 20, 101, 37) or rect(x, y, 20, 35, 30, 37)
                             or rect(x, y, 20, 24, 22, 37) or rect(x, y, 20, 24, 120, 26) or rect(x, y, 119, 20, 121, 26)):
                return INK
            return BOX
        if jumper and rect(x, y, 100, 8, 140, 12):
            return JUMPER
        if external:
            if resistor(x, y, 100, 74):
                return RESISTOR
            if rect(x, y, 99, 24, 101, 80) or rect(x, y, 139, 24, 141, 80):
                return INK
        return WHITE

    return pixel


png("979.png", sketch(True, False, False))
png("980.png", sketch(True, True, False))
png("981.png", sketch(False, False, True))
