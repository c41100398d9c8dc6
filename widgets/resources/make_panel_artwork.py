#!/usr/bin/env python3
"""Draws the status panel's and the errors window's pictures (LEDs, error dots and folders, the
enable button, the supply and AVR pictures, the help button) as PNG files on a white ground, which
the program replaces by the button-face colour.

Run from this folder: python3 make_panel_artwork.py."""
import struct
import zlib

SS = 3
WHITE = (255, 255, 255)


def png(path, width, height, pixel):
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            acc = [0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = pixel(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)
                    for i in range(3):
                        acc[i] += c[i]
            row += bytes(round(a / (SS * SS)) for a in acc)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        f.write(chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def led(colour, size=14):
    c = size / 2
    r = size / 2 - 1

    def pixel(x, y):
        d2 = (x - c) ** 2 + (y - c) ** 2
        if d2 > r * r:
            return WHITE
        if d2 > (r - 1.2) ** 2:
            return mix(colour, (40, 40, 40), 0.6)
        # a highlight up left
        h = ((x - c + r * 0.35) ** 2 + (y - c + r * 0.35) ** 2) ** 0.5 / r
        return mix((250, 250, 250), colour, min(1.0, h * 1.6))

    return pixel


def dot(colours):  # 16 x 16: one colour, or two halves
    def pixel(x, y):
        d2 = (x - 8) ** 2 + (y - 8) ** 2
        if d2 > 36:
            return WHITE
        if d2 > 25:
            return (60, 60, 60)
        return colours[0] if len(colours) == 1 or x < 8 else colours[1]

    return pixel


def folder(colours):
    inner = dot(colours)

    def pixel(x, y):
        if 1 <= x < 15 and 3 <= y < 14:
            if 1 <= x < 7 and y < 5:
                return (200, 160, 40)
            if 5 <= y < 14:
                d2 = (x - 11) ** 2 + (y - 10) ** 2
                if d2 <= 9:
                    return colours[0] if len(colours) == 1 or x < 11 else colours[1]
                if d2 <= 12:
                    return (60, 60, 60)
                return (240, 200, 70) if y > 5 else (200, 160, 40)
        return WHITE

    del inner
    return pixel


def enable_button(x, y):  # 907: a power symbol, 24 x 24
    d = ((x - 12) ** 2 + (y - 13) ** 2) ** 0.5
    if 6.5 <= d <= 8.5 and not (y < 11 and abs(x - 12) < 4):
        return (30, 110, 30)
    if 11 <= x <= 13 and 3 <= y <= 12:
        return (30, 110, 30)
    return WHITE


def supply(two):  # 139 / 145: a supply box with one or two output channels, 64 x 48
    def pixel(x, y):
        if 4 <= x < 40 and 6 <= y < 42:
            if 4 <= x < 6 or 38 <= x < 40 or 6 <= y < 8 or 40 <= y < 42:
                return (40, 40, 40)
            if 14 <= x < 30 and 18 <= y < 30 and (abs(y - 24) < 1.2 or abs(x - 22) < 1.2 and y < 24):
                return (200, 30, 30)
            return (210, 215, 225)
        rows = (16, 32) if two else (24,)
        for r in rows:
            if 40 <= x < 58 and r - 1 <= y < r + 1:
                return (40, 40, 40)
            if 56 <= x < 62 and r - 3 <= y < r + 3:
                return (200, 30, 30)
        return WHITE

    return pixel


def avr(x, y):  # 140: an alternator with a regulator, 64 x 48
    d = ((x - 22) ** 2 + (y - 24) ** 2) ** 0.5
    if d <= 16:
        if d > 14:
            return (40, 40, 40)
        s = abs((y - 24) - 8 * __import__("math").sin((x - 22) / 3.0))
        return (30, 90, 200) if s < 1.4 and abs(x - 22) < 11 else (225, 230, 240)
    if 44 <= x < 60 and 14 <= y < 34:
        return (40, 40, 40) if (x < 46 or x >= 58 or y < 16 or y >= 32) else (250, 200, 20)
    if 38 <= x < 44 and 23 <= y < 25:
        return (40, 40, 40)
    return WHITE


def help_button(x, y):  # 508: a question mark in a blue disc, 16 x 16
    d2 = (x - 8) ** 2 + (y - 8) ** 2
    if d2 > 49:
        return WHITE
    arc = ((x - 8) ** 2 + (y - 6) ** 2) ** 0.5
    if (2 <= arc <= 3.4 and (y < 6.5 or x > 8)) or (7 <= x <= 9 and 8 <= y <= 10) or (7 <= x <= 9 and 11.5 <= y <= 13):
        return (255, 255, 255)
    return (40, 110, 220)


GREY, GREEN, RED, ORANGE = (150, 150, 150), (20, 170, 20), (220, 25, 25), (245, 140, 20)
LIGHT_GREY, BRIGHT_GREEN, DARK = (215, 215, 215), (90, 255, 90), (45, 45, 45)
YELLOW, GREEN_DOT = (245, 210, 20), (20, 180, 20)

png("1431.png", 14, 14, led(GREY))
png("281.png", 14, 14, led(GREEN))
png("282.png", 14, 14, led(RED))
png("296.png", 14, 14, led(ORANGE))
png("1019.png", 14, 14, led(LIGHT_GREY))
png("1020.png", 14, 14, led(BRIGHT_GREEN))
png("532.png", 14, 14, led(DARK))
png("130.png", 16, 16, dot([RED]))
png("1070.png", 16, 16, dot([RED, YELLOW]))
png("132.png", 16, 16, dot([YELLOW]))
png("133.png", 16, 16, folder([RED]))
png("134.png", 16, 16, folder([RED, YELLOW]))
png("135.png", 16, 16, folder([YELLOW]))
png("136.png", 16, 16, dot([GREEN_DOT]))
png("907.png", 24, 24, enable_button)
png("139.png", 64, 48, supply(False))
png("145.png", 64, 48, supply(True))
png("140.png", 64, 48, avr)
png("508.png", 16, 16, help_button)
