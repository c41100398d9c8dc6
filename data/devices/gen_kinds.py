#!/usr/bin/env python3
"""Writes the small descriptions of the device kinds the configurator's frame tells apart: a drive
without program on a fieldbus of type 5 or more, a supply (kind 4), a programmable unit (kind 5) and an
AVR (kind 10). Each takes the cells of ServoDrive_1301.xml (the cells the frame and the status polling
read) and its own identity, kind, program and bus flags.

Run from this folder: python3 gen_kinds.py; --check exits 1 when a written file differs."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

KINDS = [
    # file, hw, sw, description, hardware description, group, class, programmable, bus
    ("ServoDrive_1401.xml", 140, 1401, "VS-140 servo drive", "VS-140 servo drive, no fieldbus",
     1, "brushless", False, "NONE"),
    ("Supply_4001.xml", 40, 4001, "PS-40 power supply", "PS-40 power supply, 40 kW", 4, "supply",
     False, "MB485"),
    ("Unit_5001.xml", 50, 5001, "Wexa710 unit", "Wexa710 programmable unit", 5, "unit", True,
     "MB485"),
    ("Avr_10001.xml", 100, 10001, "AV-100 voltage regulator", "AV-100 alternator voltage regulator",
     10, "avr", False, "MB485"),
]


MAKER_IDENTITY = 0x56E1C0DE
M = 0xFFFFFFFF


def oem_proof(sw, sw_ver):
    """The client list's proof that the maker wrote the description (model/Vocabolario.cpp)."""
    h = MAKER_IDENTITY ^ ((sw * 0x9E3779B1) & M)
    h = (((h << 13) | (h >> 19)) & M) ^ ((sw_ver * 0x85EBCA77) & M)
    h ^= h >> 16
    h = (h * 0x7FEB352D) & M
    h ^= h >> 15
    proof = h & 0x7FFFFFFF
    return proof or 1


def make(base, file, hw, sw, descr, hwdescr, group, cls, programmable, bus):
    text = base
    text = re.sub(r"<!--.*?-->", "<!-- %s: written by gen_kinds.py from ServoDrive_1301.xml. -->" % descr, text,
                  count=1, flags=re.S)
    text = re.sub(r'<DEVICE hw="\d+" sw="\d+" sw_ver="\d+"', '<DEVICE hw="%d" sw="%d" sw_ver="1"' % (hw, sw), text, count=1)
    text = re.sub(r"<Description>.*?</Description>", "<Description>%s</Description>" % descr, text, count=1)
    text = re.sub(r"<HwDescription>.*?</HwDescription>", "<HwDescription>%s</HwDescription>" % hwdescr, text,
                  count=1)
    text = re.sub(r'<Product code="\d+" name="[^"]*"/>', '<Product code="%d" name="%s firmware"/>'
                  % (sw, descr), text, count=1)
    text = re.sub(r'<Version major="\d+" minor="\d+" patch="\d+"', '<Version major="1" minor="0" patch="0"', text,
                  count=1)
    text = re.sub(r'<ClientList oem="\d+"', '<ClientList oem="%d"' % oem_proof(sw, 1), text, count=1)
    text = re.sub(r'<Type group="\d+" Class="[^"]*">', '<Type group="%d" Class="%s">' % (group, cls), text, count=1)
    text = re.sub(r'<Program Available="\w+"', '<Program Available="%s"' % ("True" if programmable else "False"),
                  text, count=1)
    text = re.sub(r'<BUS Type="\w+"', '<BUS Type="%s"' % bus, text, count=1)
    return text


def main():
    check = "--check" in sys.argv
    with open(os.path.join(HERE, "ServoDrive_1301.xml"), encoding="utf-8") as f:
        base = f.read()
    differ = False
    for kind in KINDS:
        text = make(base, *kind)
        path = os.path.join(HERE, kind[0])
        old = open(path, encoding="utf-8").read() if os.path.exists(path) else None
        if check:
            if old != text:
                print("%s is not current" % kind[0])
                differ = True
        elif old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
