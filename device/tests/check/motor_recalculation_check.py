#!/usr/bin/env python3
"""Evaluates the stepper motor recalculation independently (numpy float64, each expression left to
right) for every stepper motor of the shipped catalogue and each encoder resolution, and compares it
with the table the device tests write from the real recalculation on the simulated drive.

Usage: motor_recalculation_check.py DEVICE_TESTS CATALOGUE"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np

F = np.float64
U32 = 0xFFFFFFFF
PAIRS = {2000: (26.58, 150), 4000: (14.29, 83), 4096: (14, 82), 8000: (8.14, 51), 8192: (8, 50),
         10000: (6.92, 45), 16384: (5, 35), 20000: (4.46, 32)}


def T(d):
    d = F(d)
    if not np.isfinite(d) or abs(d) >= F(2.0) ** 63:
        return 0
    return int(np.trunc(d)) & U32


def from_text(text, factor):
    """The record value of a motor attribute: the decimal number over the factor, half away from zero."""
    try:
        number = F(text)
    except ValueError:
        number = F(0)
    q = number / F(factor)
    return T(q + F(0.5) if q > 0 else q - F(0.5))


def recalculate(motor, encoder, sensor, drive_rated, drive_peak, position_resolution):
    hold = from_text(motor.get("RatedCurrent", ""), 0.01)
    torque = from_text(motor.get("HoldTorque", ""), 0.01)
    inertia = from_text(motor.get("Inertia", ""), 10)
    inductance = from_text(motor.get("Inductance", ""), 0.01)
    resistance = from_text(motor.get("Resistance", ""), 0.001)
    r = {}
    r["RatedCurrent"] = min(drive_rated, hold)
    r["LimitCurrent"] = T(F(r["RatedCurrent"]) * F(0.5))
    r["PeakCurrent"] = min(drive_peak, T(F(hold) * F(1.5)))
    r["CurrentLoopType"] = 1 if sensor == 0 else 0
    r["KP_IQ"] = min(T(F(inductance) * F(500.0) / F(30.0)), 5000)
    r["KI_IQ"] = T((F(resistance) + F(170.0)) * F(0.5))
    with np.errstate(divide="ignore", invalid="ignore"):
        jk = F(hold) * F(inertia) / F(torque) * F(0.001414214)
        ie = F(hold) * F(0.00011253954048620098) * F(encoder)
        a, b = (F(x) for x in PAIRS.get(encoder, (3.23, 20)))
        r["HighSpeed"] = T(F(position_resolution) / F(6.28318530717958) * b)
        kp_high = min(T(jk * F(628.0)), T(ie))
        r["KP_High_Speed"] = kp_high
        r["KI_High_Speed"] = T(F(0.0025) / jk * F(kp_high) * F(kp_high))
        kp_low = min(T(F(2.5) / a * F(kp_high)), kp_high)
        r["KP_Low_Speed"] = kp_low
        r["KI_Low_Speed"] = T(F(kp_low) * (F(25.0) / a))
        r["SpeedFreqFilter"] = T(F(2) * F(kp_high) * (F(0.159) / jk))
        r["KP_High_Position"] = T(F(kp_high) * (F(1.0) / (F(encoder) * F(0.0001)) * F(0.159) / jk))
        r["KP_Low_Position"] = T(F(kp_low) * (F(1.0) / (F(encoder) * F(0.0001)) * F(0.159) / jk))
        r["MaxRequestedId"] = min(drive_rated, T((F(torque) * F(0.85) * F(10000000.0)) /
                                                 (np.sqrt(F(2.0)) * F(hold) * F(inductance) * F(50.0))))
    r["DegaussVoltageMargin"] = (inductance * 4 + 5000) & U32
    return r


def main():
    tests, catalogue = sys.argv[1], sys.argv[2]
    motors = {m.get("id"): m for m in ET.parse(catalogue).getroot().iter("Motor") if "HoldTorque" in m.attrib}
    with tempfile.TemporaryDirectory() as folder:
        table = os.path.join(folder, "table.txt")
        env = dict(os.environ, MOTOR_RECALCULATION_TABLE=table)
        run = subprocess.run([tests, "--gtest_filter=MotorRecalculationTest.TableForTheNumericCheck"], env=env,
                             capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(table):
            print(run.stdout[-4000:], run.stderr[-4000:])
            return 1
        lines = open(table).read().split("\n")
    header = lines[0].split()
    rows = [dict(zip(header, line.split())) for line in lines[1:] if line.strip()]
    seen = set()
    faults = 0
    for row in rows:
        motor = motors[row["id"]]
        encoder = int(row["encoder"])
        seen.add((row["id"], encoder))
        want = recalculate(motor, encoder, int(row["sensor"]), int(row["driveRated"]), int(row["drivePeak"]),
                           int(row["positionResolution"]))
        for name, value in want.items():
            if int(row[name]) != value:
                print("%s at %d: %s is %s, the evaluation gives %d" % (motor.get("Title"), encoder, name, row[name],
                                                                        value))
                faults += 1
    expected = {(i, e) for i in motors for e in list(PAIRS) + [1000]}
    if seen != expected:
        print("rows missing: %s" % sorted(expected - seen))
        faults += 1
    print("%d rows, %d motors, %d differences" % (len(rows), len(motors), faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
