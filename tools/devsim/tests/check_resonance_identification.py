#!/usr/bin/env python3
"""Identifies the two-mass mechanics from the frequency response the simulated drive uploaded.

Reads "hz amplitude" lines (the amplitude is |acceleration / torque| times the rotor inertia), fits
H(w) = (1 - w^2/wa^2 + j w tau) / (R (1 - w^2/wr^2 + j w tau)) on the log amplitude with scipy, and
checks the inertia ratio R, the resonance and antiresonance against the model the drive ran on.
Exit status 0 when all agree, 1 with the misfits, 2 on bad input.
Usage: check_resonance_identification.py SPECTRUM RATIO RESONANCE_HZ ANTIRESONANCE_HZ
"""
import sys

import numpy as np
from scipy.optimize import curve_fit
from scipy.signal import find_peaks


def model(f, ratio, fr, fa, tau):
    w = 2 * np.pi * f
    num = 1 - (w / (2 * np.pi * fa)) ** 2 + 1j * w * tau
    den = ratio * (1 - (w / (2 * np.pi * fr)) ** 2 + 1j * w * tau)
    return np.log(np.abs(num / den))


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    data = np.loadtxt(argv[1])
    ratio, fr, fa = (float(v) for v in argv[2:5])
    f, a = data[:, 0], data[:, 1]
    keep = np.isfinite(a) & (a > 0) & (f > 0)
    f, a = f[keep], a[keep]
    if f.size < 50:
        print("too few points:", f.size)
        return 2
    # The peak scipy finds on its own, then the fit started from it.
    peaks, _ = find_peaks(a, prominence=np.max(a) / 4)
    if peaks.size == 0:
        print("no resonance peak")
        return 1
    peak_hz = f[peaks[np.argmax(a[peaks])]]
    low = a[f < peak_hz / 4]
    start = (1 / np.median(low), peak_hz, peak_hz / 2, 1e-4)
    fitted, _ = curve_fit(model, f, np.log(a), p0=start, bounds=([1, 1, 1, 0], [100, 1e4, 1e4, 1e-1]), maxfev=20000)
    got_ratio, got_fr, got_fa, got_tau = fitted
    print(f"peak {peak_hz:.1f} Hz; fit: ratio {got_ratio:.3f}, resonance {got_fr:.1f} Hz, "
          f"antiresonance {got_fa:.1f} Hz, c/k {got_tau:.2e} s")
    problems = []
    if abs(got_ratio - ratio) > 0.05 * ratio:
        problems.append(f"inertia ratio {got_ratio:.3f}, model {ratio:.3f}")
    if abs(got_fr - fr) > 0.02 * fr:
        problems.append(f"resonance {got_fr:.1f} Hz, model {fr:.1f} Hz")
    if abs(peak_hz - fr) > 0.02 * fr:
        problems.append(f"peak {peak_hz:.1f} Hz, model {fr:.1f} Hz")
    if abs(got_fa - fa) > 0.05 * fa:
        problems.append(f"antiresonance {got_fa:.1f} Hz, model {fa:.1f} Hz")
    # Two-mass consistency: (fr / fa)^2 is the inertia ratio.
    if abs((got_fr / got_fa) ** 2 - got_ratio) > 0.1 * got_ratio:
        problems.append(f"(fr/fa)^2 {(got_fr / got_fa) ** 2:.3f} against ratio {got_ratio:.3f}")
    for p in problems:
        print("misfit:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
