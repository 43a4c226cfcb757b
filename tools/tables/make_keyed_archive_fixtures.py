#!/usr/bin/env python3
"""Writes the property-list and keyed-archive fixtures of tests/fixtures/foundation.

The archives follow the platform keyed archiver's layout ("$archiver", "$version" 100000,
"$top" -> "root", "$objects" starting with "$null", containers referring to members by UID and
naming a class record), built by hand with plistlib so the tests check our codec against
files that another implementation wrote. Run from anywhere; the output is deterministic.

    python3 tools/tables/make_keyed_archive_fixtures.py
"""

import datetime
import os
import plistlib
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "foundation")

UID = plistlib.UID


class Archiver:
    """Numbers objects the way the platform's archiver does: a container takes its UID before
    its members, its class record is appended after them, equal strings and numbers are
    stored once, and class records are shared."""

    def __init__(self):
        self.objects = ["$null"]
        self.scalars = {}
        self.classes = {}

    def _append(self, obj):
        self.objects.append(obj)
        return UID(len(self.objects) - 1)

    def _class(self, name, ancestry):
        if name not in self.classes:
            self.classes[name] = self._append({"$classname": name, "$classes": ancestry})
        return self.classes[name]

    def scalar(self, value):
        key = (type(value).__name__, value)
        if key not in self.scalars:
            self.scalars[key] = self._append(value)
        return self.scalars[key]

    def data(self, value):
        return self._append(value)

    def record(self, fields, name, ancestry):
        """An object record, e.g. NSMutableString {"NS.string": ...}."""
        uid = self._append(None)
        rec = dict(fields)
        rec["$class"] = self._class(name, ancestry)
        self.objects[uid.data] = rec
        return uid

    def array(self, members, mutable=True):
        uid = self._append(None)
        refs = [m if isinstance(m, UID) else self.encode(m) for m in members]
        name = "NSMutableArray" if mutable else "NSArray"
        ancestry = ["NSMutableArray", "NSArray", "NSObject"] if mutable else ["NSArray", "NSObject"]
        self.objects[uid.data] = {"NS.objects": refs, "$class": self._class(name, ancestry)}
        return uid

    def dictionary(self, items, mutable=True):
        uid = self._append(None)
        keys = [k if isinstance(k, UID) else self.encode(k) for k, _ in items]
        values = [v if isinstance(v, UID) else self.encode(v) for _, v in items]
        name = "NSMutableDictionary" if mutable else "NSDictionary"
        ancestry = ["NSMutableDictionary", "NSDictionary", "NSObject"] if mutable else ["NSDictionary", "NSObject"]
        self.objects[uid.data] = {"NS.keys": keys, "NS.objects": values, "$class": self._class(name, ancestry)}
        return uid

    def encode(self, value):
        if value is None:
            return UID(0)
        if isinstance(value, (bool, int, float, str)):
            return self.scalar(value)
        if isinstance(value, bytes):
            return self.data(value)
        if isinstance(value, list):
            return self.array(value)
        if isinstance(value, dict):
            return self.dictionary(list(value.items()))
        raise TypeError(value)

    def archive(self, root_uid):
        return {
            "$version": 100000,
            "$archiver": "NSKeyedArchiver",
            "$top": {"root": root_uid},
            "$objects": self.objects,
        }


def xml_uids(obj):
    """plistlib writes UIDs only in binary; XML archives spell them {"CF$UID": n}."""
    if isinstance(obj, UID):
        return {"CF$UID": obj.data}
    if isinstance(obj, list):
        return [xml_uids(o) for o in obj]
    if isinstance(obj, dict):
        return {k: xml_uids(v) for k, v in obj.items()}
    return obj


def write(name, obj, fmt=plistlib.FMT_BINARY):
    if fmt == plistlib.FMT_XML:
        obj = xml_uids(obj)
    with open(os.path.join(OUT, name), "wb") as f:
        plistlib.dump(obj, f, fmt=fmt, sort_keys=False)


def step(gate, note, row):
    """A 28-byte step record: gate byte, 3 reserved, note, 16 reserved, row index."""
    return struct.pack("<B3xi16xi", gate, note, row)


def sequencer_state():
    """Two rows of eight steps: row 0 gated with notes 0..7, row 1 silent with notes -3..4."""
    a = Archiver()
    rows = []
    for r in range(2):
        steps = [step(1 if r == 0 else 0, s if r == 0 else s - 3, r) for s in range(8)]
        rows.append(("row_%i" % r, {
            "steps": steps,
            "rowIndex": r,
            "activeStep": 3 + r,
            "numSteps": 8,
            "clockDivider": 4,
            "firstStep": r,
            "lastStep": 7 - r,
        }))
    root = a.dictionary([("numRows", 2), ("activeStep", 5)] + rows)
    return a.archive(root)


def midi_map():
    """CC number -> parameter address, both archived as integer numbers."""
    a = Archiver()
    root = a.dictionary([(1, 12), (7, 3), (74, 40), (11, 12)])
    return a.archive(root)


def types_archive():
    a = Archiver()
    mutable_string = a.record({"NS.string": "mutable text"}, "NSMutableString",
                              ["NSMutableString", "NSString", "NSObject"])
    mutable_data = a.record({"NS.data": b"\x00\x01\x02\xff"}, "NSMutableData",
                            ["NSMutableData", "NSData", "NSObject"])
    date = a.record({"NS.time": 86400.5}, "NSDate", ["NSDate", "NSObject"])
    shared = a.dictionary([("x", 1)], mutable=False)
    inner = a.array(["a", 2, ["b"]], mutable=False)
    root = a.dictionary([
        ("plain", "text"),
        ("mutableString", mutable_string),
        ("unicode", "Grüße ♪ 𝄞"),
        ("small", 7),
        ("negative", -42),
        ("large", 1 << 40),
        ("real", 0.1),
        ("yes", True),
        ("no", False),
        ("data", b"\x10\x20\x30"),
        ("mutableData", mutable_data),
        ("date", date),
        ("nested", inner),
        ("emptyArray", []),
        ("emptyDictionary", {}),
        ("sharedA", shared),
        ("sharedB", shared),
        ("text", "text"),
    ], mutable=False)
    return a.archive(root)


def null_root():
    return Archiver().archive(UID(0))


def plain_types():
    """A plain property list that exercises integer widths, extended counts and 2-byte references."""
    return {
        "string": "hello",
        "unicode": "Grüße ♪ 𝄞",
        "integers": [0, 255, 256, 65535, 65536, 4294967295, 4294967296, -1, -9223372036854775808,
                     9223372036854775807],
        "reals": [0.5, -1.25e-10, 3.0e100],
        "booleans": [True, False],
        "date": datetime.datetime(2020, 2, 29, 12, 30, 15),
        "data": bytes(range(40)),
        "emptyString": "",
        "nested": {"level1": {"level2": {"level3": ["deep"]}}},
        "many": list(range(1000, 1300)),
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    write("sequencer-state.archive", sequencer_state())
    write("default.midimap", midi_map())
    write("types.archive", types_archive())
    write("types-xml.archive", types_archive(), plistlib.FMT_XML)
    write("null-root.archive", null_root())
    write("types.binary.plist", plain_types())
    write("types.xml.plist", plain_types(), plistlib.FMT_XML)


if __name__ == "__main__":
    main()
