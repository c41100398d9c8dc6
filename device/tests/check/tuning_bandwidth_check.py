#!/usr/bin/env python3
"""Evaluates the loop bandwidth estimates independently (numpy float64) on the table the device tests
write: fc from the positive root x = w^2 of a*x^2 + b*x + d (numpy.roots), fv and fp by their
formulas, "---" where the estimate cannot be given (a division by zero, not finite, beyond 32 bits).

Usage: tuning_bandwidth_check.py DEVICE_TESTS"""
import os
import subprocess
import sys
import tempfile

import numpy as np

F = np.float64
U32 = F(4294967295.0)
NONE = "---"


def shown(hz):
    """The field's text and how close the value lies to a rounding step (halves go up)."""
    if hz is None or not np.isfinite(hz):
        return NONE, F(1)
    v = np.trunc(hz + F(0.5))
    if v < 0 or v > U32:
        return NONE, F(1)
    return "%d" % int(v), abs((hz + F(0.5)) - np.round(hz + F(0.5)))


def current(first, kpi, kii, t, l, r):
    if first:
        if t == 0:
            return None
        ts = t / F(1000000)
        a = (l / F(15000)) ** 2
        b = ((r + F(30)) / F(2000)) ** 2 - (kpi / F(100)) ** 2
        d = -((kii / t) ** 2)
    else:
        ts = F(0.00003)
        a = (l / F(100000)) ** 2
        b = ((r + F(170)) / F(1000)) ** 2 - (kpi / F(100)) ** 2
        d = -((kii / F(30)) ** 2)
    if a == 0:
        return None
    if d == 0:
        # x (a x + b) = 0: the positive root when b < 0, else 0.
        x = max(F(0), -b / a)
    else:
        roots = np.roots([a, b, d])
        real = [F(z.real) for z in roots if abs(z.imag) <= 1e-9 * max(1.0, abs(z.real))]
        x = max(real)
    w = np.sqrt(max(x, F(0)))
    return w / ((w * ts + F(1)) * F(2 * np.pi))


def main():
    tests = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        table = os.path.join(folder, "table.txt")
        env = dict(os.environ, LOOP_BANDWIDTH_TABLE=table)
        run = subprocess.run([tests, "--gtest_filter=LoopBandwidthEstimate.TableForTheNumericCheck"], env=env,
                             capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(table):
            print(run.stdout[-4000:], run.stderr[-4000:])
            return 1
        lines = open(table).read().split("\n")
    header = lines[0].split()
    rows = [dict(zip(header, line.split())) for line in lines[1:] if line.strip()]
    faults = 0
    sets = set()
    for row in rows:
        first = row["set"] == "1"
        sets.add(row["set"])
        j, kv, kp, e, kpi, kii, t, l, r = (F(row[k]) for k in ("J", "Kv", "Kp", "E", "Kpi", "Kii", "T", "L", "R"))
        with np.errstate(all="ignore"):
            fv = None if j == 0 else kv / j * F(159.15)
            fp = None if j == 0 else np.sqrt(e * kp * kv / j) * F(0.06349)
            fc = current(first, kpi, kii, t, l, r)
        for name, hz in (("fp", fp), ("fv", fv), ("fc", fc)):
            want, margin = shown(hz)
            got = row[name]
            if got == want:
                continue
            # The root finder and the closed form may part in the last bits just at a rounding step.
            if want != NONE and got != NONE and abs(int(got) - int(want)) == 1 and margin < 1e-6 * max(1.0, hz):
                continue
            print("set %s J=%s Kv=%s Kp=%s E=%s Kpi=%s Kii=%s T=%s L=%s R=%s: %s is %s, the evaluation gives %s" %
                  (row["set"], row["J"], row["Kv"], row["Kp"], row["E"], row["Kpi"], row["Kii"], row["T"], row["L"],
                   row["R"], name, got, want))
            faults += 1
    if sets != {"1", "2"}:
        print("both sets expected, found %s" % sorted(sets))
        faults += 1
    print("%d rows, %d differences" % (len(rows), faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
