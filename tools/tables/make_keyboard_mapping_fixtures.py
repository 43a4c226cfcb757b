#!/usr/bin/env python3
"""Writes the keyboard-mapping archives of tests/fixtures/keyboard.

Each file is a keyed archive whose root object is a "KBMapping" record ("uniqueID" stored inline
as an integer, "name", "notes", "labels" and "types" by UID), laid out as the platform's keyed
archiver does, so the tests read files that another implementation wrote. Deterministic.

    python3 tools/tables/make_keyboard_mapping_fixtures.py
"""

import os
import plistlib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_keyed_archive_fixtures import Archiver  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "keyboard")


def mapping(unique_id, name, notes, labels, types, wrong_labels=False):
    a = Archiver()
    root = a._append(None)
    rec = {"uniqueID": unique_id}
    rec["name"] = a.encode(name)
    rec["notes"] = a.array(notes)
    rec["labels"] = a.array(labels) if not wrong_labels else a.encode("not an array")
    rec["types"] = a.array(types)
    rec["$class"] = a._class("KBMapping", ["KBMapping", "NSObject"])
    a.objects[root.data] = rec
    return a.archive(root)


def write(name, obj):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "wb") as f:
        plistlib.dump(obj, f, fmt=plistlib.FMT_BINARY, sort_keys=False)


def main():
    write("Drums.mapping", mapping(3, "Drums", [36, 38, 42, 46], ["Kick", "Snare", "Hat", "Open"], []))
    write("WrongLabels.mapping", mapping(4, "Wrong", [36], [], [], wrong_labels=True))


if __name__ == "__main__":
    main()
