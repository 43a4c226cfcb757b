#!/usr/bin/env python3
"""Writes the bundle's single-cycle waves to resources/wavetables/.

Each file is a canonical WAV file: a 44-byte header, then 600 signed 16-bit little-endian mono
samples holding one cycle. The waves are sums of partials designed here (no partial above the
40th, so the wavetable oscillator's subtables have something to remove), each peak-normalised to
0.9 of full scale. Run by hand from anywhere; the output is committed.
"""
import math
import os
import struct

SAMPLES = 600
RATE = 44100
PEAK = 0.9


def partials(spec):
    """spec: list of (harmonic, amplitude, phase in cycles)."""
    out = []
    for i in range(SAMPLES):
        x = i / SAMPLES
        out.append(sum(a * math.sin(2 * math.pi * (h * x + p)) for h, a, p in spec))
    return out


def series(count, amplitude, odd_only=False, phase=0.0):
    return [(k, amplitude(k), phase) for k in range(1, count + 1) if not odd_only or k % 2]


WAVES = {
    "01 Sine": partials([(1, 1.0, 0.0)]),
    "02 Soft Saw": partials(series(40, lambda k: 1.0 / k * math.exp(-k / 30.0))),
    "03 Hollow Square": partials(series(39, lambda k: 1.0 / k, odd_only=True)),
    "04 Triangle": partials(series(39, lambda k: (-1) ** ((k - 1) // 2) / (k * k), odd_only=True)),
    "05 Pulse Quarter": partials(series(40, lambda k: math.sin(math.pi * k * 0.25) / k)),
    "06 Drawbar Organ": partials([(1, 1.0, 0), (2, 0.8, 0), (3, 0.6, 0), (4, 0.5, 0), (6, 0.35, 0), (8, 0.3, 0)]),
    "07 Vowel Ah": partials(series(40, lambda k: math.exp(-((k * 110 - 700) / 180.0) ** 2)
                                   + 0.6 * math.exp(-((k * 110 - 1200) / 220.0) ** 2) + 0.15 / k)),
    "08 Glass": partials([(1, 1.0, 0), (5, 0.5, 0.1), (9, 0.3, 0.2), (13, 0.2, 0.3), (19, 0.12, 0.4)]),
    "09 Reed": partials(series(40, lambda k: (1.0 / k) * (0.3 if k % 2 == 0 else 1.0))),
    "10 Bright Comb": partials(series(40, lambda k: abs(math.cos(math.pi * k / 5.0)) / math.sqrt(k))),
}


def write_wave(path, samples):
    peak = max(abs(v) for v in samples) or 1.0
    data = b"".join(struct.pack("<h", int(round(v / peak * PEAK * 32767))) for v in samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    header += b"data" + struct.pack("<I", len(data))
    assert len(header) == 44
    with open(path, "wb") as f:
        f.write(header + data)


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    folder = os.path.join(root, "resources", "wavetables")
    os.makedirs(folder, exist_ok=True)
    for name, samples in WAVES.items():
        write_wave(os.path.join(folder, name + ".wav"), samples)
    print(f"wrote {len(WAVES)} waves to {os.path.relpath(folder, root)}")


if __name__ == "__main__":
    main()
