#!/usr/bin/python3
"""Designs the constant low-pass FIR kernels and writes engine/blocks/FIRKernels.cpp (the
decimation kernels), engine/effects/FIRKernel113.cpp (the effects' 113-tap low-pass) and
engine/effects/FIRKernel49.cpp (the reverb spring's 49-tap low-pass).

Each kernel is specified by its length, its symmetry (all linear phase), its band edges and
stop-band level, and a few taps fixed by value: the first tap, the centre tap(s), any further
taps of the kernel's "fixed" map, and the sum of all taps (the DC gain). The design is a minimax linear programme over the free half of the
symmetric taps: minimise the largest stop-band magnitude subject to the pass-band tolerance, a
fixed gain at the -6 dB point, and the fixed taps as equality constraints. The measured edges
and stop band of every kernel are printed.

Needs Debian's python3-numpy and python3-scipy; run by hand from anywhere, the output is
committed:  /usr/bin/python3 tools/tables/design_fir.py
"""
import os
import sys

import numpy as np
from scipy.optimize import linprog

# name, length constant, taps, pass edge, pass tolerance in dB (None: only the gain at the pass
# edge is fixed, by pass_gain_db), -6 dB point, stop edge, wanted stop level in dB, DC gain,
# centre tap, first tap
KERNELS = [
    dict(name="B2x", length_name="BL2x", taps=169, pass_edge=0.2275, pass_db=0.1, half_point=0.2350,
         stop_edge=0.25, stop_db=-95.0, dc=0.99397, centre=0.47013104, first=-9.6035910e-05),
    dict(name="B4x", length_name="BL4x", taps=301, pass_edge=0.1145, pass_db=0.1, half_point=0.1192,
         stop_edge=0.125, stop_db=-61.9, dc=0.99920, centre=0.23809229, first=-5.5269647e-05),
    dict(name="B8x", length_name="BL8x", taps=674, pass_edge=0.053, pass_db=0.11, half_point=0.0587,
         stop_edge=0.0625, stop_db=-95.7, half_slack=0.00005, dc=1.00601, centre=0.11687520, first=-1.7817541e-05),
    dict(name="B8x2", length_name="BL8x2", taps=763, pass_edge=0.053, pass_db=None, pass_gain_db=-1.7,
         half_point=0.0540, stop_edge=0.0625, stop_db=-96.0, dc=1.00424, centre=0.10809512, first=-1.3330928e-05),
]

# The effects' low-pass (VA chorus, digital reverb): pass band to 0.22 fs within 0.5 dB of 0.97
# (the tap sum, 0.942, lies near its lower edge), stop band from 0.25 fs; taps 1 and 52 to 55 fixed besides the first and the centre.
EFFECT_KERNELS = [
    dict(name="B113", length_name="BL113", taps=113, pass_edge=0.22, pass_db=0.5, half_point=None,
         stop_edge=0.25, stop_db=-68.0, dc=0.942296, pass_ref=0.97, centre=0.469559222, first=0.000793213956,
         fixed={1: 0.0023914373, 52: -0.0295161009, 53: -0.101387709, 54: 0.0302025639, 55: 0.316721231}),
]

# The digital reverb's spring low-pass: pass band to 0.09 fs within 0.8 dB of unity gain (the tap
# sum, 0.913, lies at its lower edge), stop band from 0.15 fs; taps 20 to 23 fixed besides the
# first and the centre.
SPRING_KERNELS = [
    dict(name="B49", length_name="BL49", taps=49, pass_edge=0.09, pass_db=0.8, pass_ref=1.0, half_point=None,
         stop_edge=0.15, stop_db=-76.0, dc=0.913241, centre=0.221096903, first=0.000297523948,
         fixed={20: 0.0273957215, 21: 0.0906315073, 22: 0.155130103, 23: 0.203278095}),
]

GRID_PER_TAP = 16  # frequency grid points per 1/taps of bandwidth
HALF_POINT_SLACK = 0.00004  # the -6 dB point rounds to the given frequency at four places
DESIGN_MARGIN = 0.003  # dB: the pass tolerance is designed a little tighter than asked; float taps round


def basis(taps, freqs):
    """Rows map the free half of a symmetric kernel to its zero-phase response at freqs (cycles
    per sample). Free taps are h[0 .. ceil(taps/2) - 1]; h[taps - 1 - k] = h[k]."""
    half = (taps + 1) // 2
    centre = (taps - 1) / 2.0
    k = np.arange(half)
    w = 2.0 * np.pi * np.asarray(freqs)[:, None]
    rows = 2.0 * np.cos(w * (centre - k)[None, :])
    if taps % 2 == 1:
        rows[:, half - 1] = 1.0  # the single centre tap counts once
    return rows


def full_kernel(half_taps, taps):
    if taps % 2 == 1:
        return np.concatenate([half_taps, half_taps[-2::-1]])
    return np.concatenate([half_taps, half_taps[::-1]])


def design(spec):
    taps = spec["taps"]
    half = (taps + 1) // 2
    step = 1.0 / (taps * GRID_PER_TAP)
    dc = spec["dc"]

    pass_f = np.arange(0.0, spec["pass_edge"] + step / 2, step)
    stop_f = np.arange(spec["stop_edge"], 0.5 + step / 2, step)
    a_pass = basis(taps, pass_f)
    a_stop = basis(taps, stop_f)

    # variables: half taps, then the stop-band bound d
    n = half + 1
    a_ub = []
    b_ub = []
    # |H(stop)| <= d
    a_ub.append(np.hstack([a_stop, -np.ones((len(stop_f), 1))]))
    b_ub.append(np.zeros(len(stop_f)))
    a_ub.append(np.hstack([-a_stop, -np.ones((len(stop_f), 1))]))
    b_ub.append(np.zeros(len(stop_f)))
    if spec["pass_db"] is not None:
        ref = spec.get("pass_ref", dc)  # the gain the pass tolerance is centred on
        lo = ref * 10 ** (-(spec["pass_db"] - DESIGN_MARGIN) / 20.0)
        hi = ref * 10 ** ((spec["pass_db"] - DESIGN_MARGIN) / 20.0)
        a_ub.append(np.hstack([a_pass, np.zeros((len(pass_f), 1))]))
        b_ub.append(np.full(len(pass_f), hi))
        a_ub.append(np.hstack([-a_pass, np.zeros((len(pass_f), 1))]))
        b_ub.append(np.full(len(pass_f), -lo))
    else:
        # droop allowed: stay between the pass-edge gain and DC + a small margin
        lo = dc * 10 ** (spec["pass_gain_db"] / 20.0)
        a_ub.append(np.hstack([a_pass, np.zeros((len(pass_f), 1))]))
        b_ub.append(np.full(len(pass_f), dc * 10 ** (0.1 / 20.0)))
        a_ub.append(np.hstack([-a_pass, np.zeros((len(pass_f), 1))]))
        b_ub.append(np.full(len(pass_f), -lo))
    a_ub = np.vstack(a_ub)
    b_ub = np.concatenate(b_ub)

    a_eq = []
    b_eq = []
    row = np.zeros(n)
    row[0] = 1.0
    a_eq.append(row)
    b_eq.append(spec["first"])
    # centre tap(s): the last free tap (for an even length its mirror is equal by symmetry)
    row = np.zeros(n)
    row[half - 1] = 1.0
    a_eq.append(row)
    b_eq.append(spec["centre"])
    for index, value in spec.get("fixed", {}).items():
        row = np.zeros(n)
        row[index] = 1.0
        a_eq.append(row)
        b_eq.append(value)
    # DC gain
    a_eq.append(np.concatenate([basis(taps, [0.0])[0], [0.0]]))
    b_eq.append(dc)
    # the half-gain point lies within HALF_POINT_SLACK of the given frequency
    hp = spec["half_point"]
    if hp is not None:
        slack = spec.get("half_slack", HALF_POINT_SLACK)
        a_ub = np.vstack([a_ub, np.concatenate([-basis(taps, [hp - slack])[0], [0.0]]),
                          np.concatenate([basis(taps, [hp + slack])[0], [0.0]])])
        b_ub = np.concatenate([b_ub, [-dc * 0.5, dc * 0.5]])
    if spec["pass_db"] is None:
        a_eq.append(np.concatenate([basis(taps, [spec["pass_edge"]])[0], [0.0]]))
        b_eq.append(dc * 10 ** (spec["pass_gain_db"] / 20.0))

    cost = np.zeros(n)
    cost[-1] = 1.0
    bounds = [(None, None)] * half + [(0, None)]
    res = linprog(cost, A_ub=a_ub, b_ub=b_ub, A_eq=np.array(a_eq), b_eq=np.array(b_eq), bounds=bounds,
                  method="highs")
    if res.status != 0:
        sys.exit(f"{spec['name']}: design failed: {res.message}")
    h = full_kernel(res.x[:half], taps).astype(np.float32)
    # the fixed taps exactly as float
    h[0] = h[-1] = np.float32(spec["first"])
    for index, value in spec.get("fixed", {}).items():
        h[index] = h[taps - 1 - index] = np.float32(value)
    if taps % 2 == 1:
        h[taps // 2] = np.float32(spec["centre"])
    else:
        h[taps // 2 - 1] = h[taps // 2] = np.float32(spec["centre"])
    return h


def measure(h, spec):
    """Measured DC gain, -0.1 dB (or pass-edge) point, -6 dB point and stop-band peak."""
    f = np.linspace(0.0, 0.5, 200001)
    mag = response(h, f)
    dc = float(np.sum(h, dtype=np.float64))
    db = 20 * np.log10(np.maximum(mag / dc, 1e-30))
    below_6 = f[np.argmax(db < -6.0206)]
    tolerance = spec["pass_db"] if spec["pass_db"] is not None else 0.1
    ref_db = 20 * np.log10(spec.get("pass_ref", dc) / dc)  # the pass tolerance's centre against DC
    pass_end = f[np.argmax(np.abs(db - ref_db) > tolerance)]
    stop = db[f >= spec["stop_edge"]].max() + 20 * np.log10(dc)
    return dict(dc=dc, tolerance=tolerance, pass_end=pass_end, point_6=below_6, stop=stop,
                at_pass_edge=float(np.interp(spec["pass_edge"], f, db)))


def response(h, f):
    out = np.empty(len(f))
    n = np.arange(len(h), dtype=np.float64)
    h64 = h.astype(np.float64)
    chunk = 4096
    for s in range(0, len(f), chunk):
        e = np.exp(-2j * np.pi * np.outer(f[s:s + chunk], n))
        out[s:s + chunk] = np.abs(e @ h64)
    return out


def write_kernels(root, rel_path, header, comment, kernels):
    out_path = os.path.join(root, rel_path)
    lines = [
        "// Generated by tools/tables/design_fir.py; edit the script and run it again instead of this file.",
        *comment,
        f'#include "{header}"',
        "",
        'extern "C" {',
        "",
    ]
    for spec in kernels:
        h = design(spec)
        m = measure(h, spec)
        centre = spec.get("pass_ref", "DC")
        passband = (f"within {m['tolerance']} dB of {centre} up to {m['pass_end']:.4f} fs" if spec["pass_db"] is not None
                    else f"{m['at_pass_edge']:.3f} dB at {spec['pass_edge']} fs")
        print(f"{spec['name']}: {spec['taps']} taps, sum {m['dc']:.5f}, {passband}, "
              f"-6 dB at {m['point_6']:.5f} fs, "
              f"stop band from {spec['stop_edge']} fs at {m['stop']:.1f} dB (wanted {spec['stop_db']})")
        lines.append(f"const int {spec['length_name']} = {spec['taps']};")
        lines.append(f"const float {spec['name']}[{spec['taps']}] = {{")
        for s in range(0, len(h), 6):
            lines.append("    " + " ".join(f"{float(v): .9e}f," for v in h[s:s + 6]))
        lines.append("};")
        lines.append("")
    lines.append('}  // extern "C"')
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"wrote {rel_path}")


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    write_kernels(root, os.path.join("engine", "blocks", "FIRKernels.cpp"), "engine/blocks/FIRKernels.h",
                  ["// Linear-phase low-pass kernels for decimation by 2, 4 and 8, designed as minimax linear",
                   "// programmes with the first tap, the centre tap(s) and the tap sum fixed."], KERNELS)
    write_kernels(root, os.path.join("engine", "effects", "FIRKernel113.cpp"), "engine/effects/FIRKernel113.h",
                  ["// The effects' 113-tap linear-phase low-pass, designed as a minimax linear programme with",
                   "// taps 0, 1 and 52 to 56 and the tap sum fixed."], EFFECT_KERNELS)
    write_kernels(root, os.path.join("engine", "effects", "FIRKernel49.cpp"), "engine/effects/FIRKernel49.h",
                  ["// The digital reverb spring's 49-tap linear-phase low-pass, designed as a minimax linear",
                   "// programme with taps 0 and 20 to 24 and the tap sum fixed."], SPRING_KERNELS)


if __name__ == "__main__":
    main()
