#!/usr/bin/env python3
"""Writes the small descriptions of the device kinds the configurator's frame tells apart: a drive
without program on a fieldbus of type 5 or more, a supply (kind 4), a programmable unit (kind 5) and an
AVR (kind 10) and a stepper drive (kind 3). Each takes the cells of ServoDrive_1301.xml (the cells the
frame and the status polling read) and its own identity, kind, program and bus flags; the stepper drive
also gets the cells the motor recalculation reads and writes, and the lists of its motor page.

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
    ("StepperDrive_1501.xml", 150, 1501, "ST-150 stepper drive", "ST-150 stepper drive, 48 V, 5 A",
     3, "stepper", False, "MB485"),
]

# The stepper drive's own cells: name, size (0 a domain), signed, writable (ids, registers and CAN indexes in their
# own ranges, after the base file's).
STEPPER_CELLS = [
    ("KP_I_open", 2, 0, 1), ("KI_I_open", 2, 0, 1), ("KP_Low_Speed", 2, 0, 1), ("KI_Low_Speed", 2, 0, 1),
    ("HighSpeed", 4, 0, 1), ("MaxRequestedId", 2, 0, 1), ("DegaussVoltageMargin", 4, 0, 1),
    ("MotorGuid", 0, 0, 1), ("WeightSpeedD", 2, 0, 1), ("WeightSpeedP", 2, 0, 1), ("SpeedGainKC", 2, 0, 1),
    ("Damping_Factor", 2, 0, 1), ("SensorQFactorFilter", 2, 0, 1), ("SpeedQFactorFilter3", 2, 0, 1),
    ("SpeedQFactorFilter", 2, 0, 1), ("SpeedQFactorFilter2", 2, 0, 1), ("AIQFactorFilter", 2, 0, 1),
    ("RequestedId", 2, 1, 1), ("KPDegauss", 2, 0, 1), ("KIDegauss", 2, 0, 1), ("DegaussFreqFilter", 2, 0, 1),
    ("DegausQFactorFilter", 2, 0, 1),
]
STEPPER_FIRST_ID, STEPPER_FIRST_REGISTER, STEPPER_FIRST_INDEX = 470, 2600, 0x3600

# Lists of the stepper's motor page, in place of the base file's: sensor types (none first) and the
# encoder resolutions the recalculation knows, and one it does not.
STEPPER_LISTS = """					<LIST Name="MotorSensor">
						<ELEMENT Title="None" Value="0"/>
						<ELEMENT Title="Incremental encoder" Value="1"/>
						<ELEMENT Title="Encoder with index" Value="2"/>
					</LIST>
					<LIST Name="Sensorresolution">
""" + "".join('\t\t\t\t\t\t<ELEMENT Title="%d" Value="%d"/>\n' % (v, v)
              for v in (2000, 4000, 4096, 8000, 8192, 10000, 16384, 20000, 1000)) + "\t\t\t\t\t</LIST>\n"


def stepper_cells(text):
    rows = []
    register = STEPPER_FIRST_REGISTER
    for i, (name, size, signed, writable) in enumerate(STEPPER_CELLS):
        rows.append('\t\t<ITEM id="%d" name="%s" canaddress="0x%04X.00" modbusaddress="%d" size="%d"%s read="1" '
                    'write="%d" Restore="%d"/>\n' % (STEPPER_FIRST_ID + i, name, STEPPER_FIRST_INDEX + i, register, size,
                                                     ' signed="1"' if signed else "", writable,
                                                     1))
        register += 8 if size == 0 else (size + 1) // 2  # a domain keeps 16 bytes of registers
    text = text.replace("\t</ITEMS>", "".join(rows) + "\t</ITEMS>", 1)
    # The recalculation sets the total inertia of a stepper drive, which a servo drive estimates itself.
    text = re.sub(r'(<ITEM [^>]*name="Estimated_Inertia"[^>]*) write="\d" Restore="\d"', r'\1 write="1" Restore="1"', text,
                  count=1)
    text = re.sub(r'\t*<LIST Name="MotorSensor">.*?</LIST>\n', lambda m: STEPPER_LISTS, text, count=1, flags=re.S)
    return text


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
    if not programmable:
        # Without a program the kind has no build script and no compiler target.
        text = re.sub(r'(<Program [^>]*?)>\r?\n.*?</Program>', r'\1/>', text, count=1, flags=re.S)
        text = re.sub(r'\t<COMPILER>.*?</COMPILER>\r?\n(?=</DEVICE>)', '', text, count=1, flags=re.S)
    text = re.sub(r'<BUS Type="\w+"', '<BUS Type="%s"' % bus, text, count=1)
    if cls == "stepper":
        text = stepper_cells(text)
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
