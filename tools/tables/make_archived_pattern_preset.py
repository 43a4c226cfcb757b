#!/usr/bin/env python3
"""Writes tests/fixtures/audiounit/archived-pattern.aupreset, a full-state preset whose pattern is a keyed archive.

The preset is an XML property list with the audio-unit base entries (component codes, format
version, name, parameter data as big-endian records), a "modMatrixDict" with the one entry under
the empty key, and a "sequencerState" that is a binary keyed archive of the sequencer dictionary,
built with plistlib UIDs the way the platform's keyed archiver lays it out (see
make_keyed_archive_fixtures.py). Its pattern differs from a fresh voice's: row 1 plays every step.
Run from anywhere; the output is deterministic.

    python3 tools/tables/make_archived_pattern_preset.py
"""

import os
import plistlib
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_keyed_archive_fixtures import Archiver, step  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "audiounit")


def code(text):
    return struct.unpack(">I", text.encode("ascii"))[0]


# Voice parameters the preset sets, by address: the MIDI output generator clocked by row 2 steps
# with row 2's notes, so the pattern is heard as generated notes.
PARAMETERS = [
    (55, 1.0),  # midiOutEnabled
    (56, 2.0),  # midiOutNoteSource "SQ2"
    (57, 3.0),  # midiOutTriggerSource "SQ2"
]

ROW1_NOTES = [0, 2, 4, 5, 7, 9, 11, 12]


def parameter_data():
    data = struct.pack(">III", 0, 0, len(PARAMETERS))
    for address, value in PARAMETERS:
        data += struct.pack(">If", address, value)
    return data


def sequencer_archive():
    """Row 0 silent with notes 0..7, row 1 gated with a major scale; all steps of both rows."""
    a = Archiver()
    rows = []
    for r in range(2):
        if r == 0:
            steps = [step(0, s, r) for s in range(8)]
        else:
            steps = [step(1, n, r) for n in ROW1_NOTES]
        rows.append(("row_%i" % r, {
            "steps": steps,
            "rowIndex": r,
            "activeStep": 0,
            "numSteps": 8,
            "clockDivider": 1,
            "firstStep": 0,
            "lastStep": 7,
        }))
    root = a.dictionary([("numRows", 2), ("activeStep", 0)] + rows)
    archive = a.archive(root)
    return plistlib.dumps(archive, fmt=plistlib.FMT_BINARY, sort_keys=False)


def preset():
    return {
        "data": parameter_data(),
        "manufacturer": code("Hlvr"),
        "modMatrixDict": {"": {"modAmount": 0.25, "modSourceIndex": 7, "value": 0.5}},
        "name": "Archived Pattern",
        "sequencerState": sequencer_archive(),
        "subtype": code("tsry"),
        "type": code("aumu"),
        "version": 0,
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "archived-pattern.aupreset"), "wb") as f:
        plistlib.dump(preset(), f, fmt=plistlib.FMT_XML, sort_keys=True)


if __name__ == "__main__":
    main()
