#!/usr/bin/env python3
"""Writes resources/demo/demo.mid: a short phrase for scripts/run to render.

A format-0 Standard MIDI File made from plain bytes: 480 ticks per quarter, 104 beats per
minute, a two-bar bass figure under a four-bar melody that ends on a held note. Run it from
anywhere; it writes next to the repository's resources folder.
"""
import os
import struct

TICKS_PER_QUARTER = 480
BPM = 104
CHANNEL = 0
VELOCITY = 100

# (start in eighth notes, length in eighth notes, MIDI note)
PHRASE = [
    (0, 2, 45), (2, 1, 52), (3, 1, 57), (4, 2, 60), (6, 2, 64),
    (8, 3, 62), (11, 1, 60), (12, 4, 57),
    (16, 2, 50), (18, 1, 57), (19, 1, 62), (20, 2, 65), (22, 2, 69),
    (24, 2, 67), (26, 2, 64), (28, 6, 69),
]


def variable_length(value):
    """A MIDI variable-length quantity: 7 bits per byte, high bit set on all but the last."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def track_bytes():
    eighth = TICKS_PER_QUARTER // 2
    events = []  # (tick, order, bytes): note-offs sort before note-ons at the same tick
    for start, length, note in PHRASE:
        events.append((start * eighth, 1, bytes([0x90 | CHANNEL, note, VELOCITY])))
        events.append(((start + length) * eighth, 0, bytes([0x80 | CHANNEL, note, 0])))
    events.sort(key=lambda e: (e[0], e[1]))

    microseconds_per_quarter = round(60_000_000 / BPM)
    body = bytearray()
    body += variable_length(0) + b"\xFF\x51\x03" + microseconds_per_quarter.to_bytes(3, "big")
    body += variable_length(0) + b"\xFF\x58\x04" + bytes([4, 2, 24, 8])
    tick = 0
    for at, _, message in events:
        body += variable_length(at - tick) + message
        tick = at
    body += variable_length(0) + b"\xFF\x2F\x00"
    return bytes(body)


def main():
    track = track_bytes()
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER)
    data += b"MTrk" + struct.pack(">I", len(track)) + track
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = os.path.join(root, "resources", "demo", "demo.mid")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(path)


if __name__ == "__main__":
    main()
