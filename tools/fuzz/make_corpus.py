#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz-corpus/<target>/.

Each corpus holds the fixtures of its file kind and small hand-made cases of every fault found
so far (and a few edges next to them), so the replay in CI keeps them mended. Files a fuzzing
session finds go in beside these under their own names (see scripts/fuzz); this script writes
only the "seed-" files and leaves the others alone. Deterministic; run from anywhere:

    python3 tools/fuzz/make_corpus.py
"""

import os
import plistlib
import struct
import sys

sys.dont_write_bytecode = True
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "tables"))
from make_keyed_archive_fixtures import Archiver, step  # noqa: E402

OUT = os.path.join(ROOT, "tests", "fuzz-corpus")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
UID = plistlib.UID


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def copy(target, name, path):
    with open(path, "rb") as f:
        write(target, name, f.read())


# --- Standard MIDI files -------------------------------------------------------------------

def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    return bytes(reversed(out))


def smf(tracks, fmt=0, division=480):
    data = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division)
    for t in tracks:
        data += b"MTrk" + struct.pack(">I", len(t)) + t
    return data


def track(events, end=True):
    body = b""
    for delta, raw in events:
        body += vlq(delta) + raw
    if end:
        body += b"\x00\xff\x2f\x00"
    return body


def tempo(us):
    return b"\xff\x51\x03" + us.to_bytes(3, "big")


def midi_corpus():
    copy("smf", "demo.mid", os.path.join(ROOT, "resources", "demo", "demo.mid"))
    notes = [(0, b"\x90\x3c\x64"), (480, b"\x80\x3c\x00"), (0, b"\x90\x40\x64"), (240, b"\x40\x00")]
    write("smf", "format0-running-status.mid", smf([track(notes)]))
    write("smf", "format1-tempo-track.mid",
          smf([track([(0, tempo(500000)), (960, tempo(1000000))]), track(notes)], fmt=1))
    write("smf", "smpte-division.mid", smf([track(notes)], division=0xE728))
    write("smf", "sysex-and-meta.mid", smf([track([(0, b"\xf0\x03\x7e\x7f\xf7"), (0, b"\xff\x03\x04name")] + notes)]))
    write("smf", "truncated-track.mid", smf([track(notes)])[:-7])
    write("smf", "track-length-past-end.mid", smf([track(notes)])[:22] + b"\x7f\xff\xff\xff" + smf([track(notes)])[26:])
    write("smf", "zero-tempo.mid", smf([track([(0, tempo(0))] + notes)]))
    write("smf", "huge-delta.mid", smf([track([(0x0FFFFFFF, b"\x90\x3c\x64"), (0x0FFFFFFF, b"\x80\x3c\x00")])]))
    write("smf", "no-end-of-track.mid", smf([track(notes, end=False)]))
    # A tempo map far longer than the notes: each render call once walked it from the start.
    write("smf", "many-tempo-changes.mid",
          smf([track([(1, tempo(400000 + (i % 7) * 1000)) for i in range(5000)] + notes)]))
    write("smf", "empty.mid", b"")


# --- Property lists --------------------------------------------------------------------------

XML_HEAD = (b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
            b'"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n')


def xml(body):
    return XML_HEAD + body + b"\n</plist>\n"


def plist_corpus():
    copy("plist", "types.xml.plist", os.path.join(FIXTURES, "foundation", "types.xml.plist"))
    copy("plist", "types.binary.plist", os.path.join(FIXTURES, "foundation", "types.binary.plist"))
    # A defaults file with one string that is not UTF-8 once cost every preset it listed.
    write("plist", "string-not-utf8.plist",
          xml(b"<dict><key>presets</key><dict><key>[USER]_A</key><dict><key>name</key><string>caf\xe9</string>"
              b"</dict></dict></dict>"))
    write("plist", "deep-nesting.plist", xml(b"<array>" * 600 + b"</array>" * 600))
    # Many small elements: the element count is bounded before any is built.
    write("plist", "many-elements.plist", xml(b"<array>" + b"<true/>" * 10000 + b"</array>"))
    write("plist", "many-keys.plist",
          xml(b"<dict>" + b"".join(b"<key>k%d</key><integer>%d</integer>" % (i, i) for i in range(2000)) + b"</dict>"))
    write("plist", "cf-uid.plist", xml(b"<dict><key>CF$UID</key><integer>3</integer></dict>"))
    # A dictionary (not a UID) whose one key is "CF$UID": once written to XML it read back as a UID.
    write("plist", "cf-uid-dictionary.binary.plist", plistlib.dumps([{"CF$UID": 3}], fmt=plistlib.FMT_BINARY))
    write("plist", "dates-and-data.plist",
          xml(b"<array><date>2001-01-01T00:00:00Z</date><date>1800-13-45T99:99:99Z</date><data>AAEC</data>"
              b"<data>!!!</data><real>nan</real><real>1e400</real><integer>99999999999999999999</integer></array>"))
    write("plist", "unclosed.plist", XML_HEAD + b"<dict><key>a</key><string>x")
    binary = plistlib.dumps({"a": [1, 2.5, "x", b"\x00", True], "b": {"c": "d"}}, fmt=plistlib.FMT_BINARY)
    write("plist", "small.binary.plist", binary)
    # Offsets and counts past the data.
    write("plist", "binary-bad-trailer.plist", binary[:-32] + b"\x00" * 6 + b"\x08\x08" + b"\xff" * 24)
    write("plist", "binary-self-reference.plist",
          b"bplist00\xa1\x00" + b"\x08" + b"\x00" * 6 + b"\x01\x01" + struct.pack(">QQQ", 1, 0, 10))


# --- Keyed archives ---------------------------------------------------------------------------

def archive_bytes(objects, top=1, binary=True):
    a = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": UID(top)}, "$objects": objects}
    return plistlib.dumps(a, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML, sort_keys=False)


def archive_corpus():
    for name in ("types.archive", "types-xml.archive", "null-root.archive", "sequencer-state.archive",
                 "default.midimap"):
        copy("archive", name, os.path.join(FIXTURES, "foundation", name))
    dict_class = {"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]}
    # A dictionary that holds itself.
    write("archive", "cycle.archive",
          archive_bytes(["$null", {"NS.keys": [UID(2)], "NS.objects": [UID(1)], "$class": UID(3)}, "self", dict_class]))
    write("archive", "uid-out-of-range.archive",
          archive_bytes(["$null", {"NS.keys": [UID(99)], "NS.objects": [UID(2)], "$class": UID(3)}, "v", dict_class]))
    write("archive", "keys-and-objects-differ.archive",
          archive_bytes(["$null", {"NS.keys": [UID(2), UID(2)], "NS.objects": [UID(2)], "$class": UID(3)}, "k",
                         dict_class]))
    write("archive", "class-not-a-record.archive",
          archive_bytes(["$null", {"NS.objects": [UID(0)], "$class": UID(2)}, 42]))
    write("archive", "top-past-objects.archive", archive_bytes(["$null"], top=5))


# --- Full states (presets) -----------------------------------------------------------------------

def code(text):
    return struct.unpack(">I", text.encode("ascii"))[0]


def parameter_data(records, count=None):
    data = struct.pack(">III", 0, 0, len(records) if count is None else count)
    for address, value in records:
        data += struct.pack(">If", address, value)
    return data


def sequencer(note):
    a = Archiver()
    rows = []
    for r in range(2):
        rows.append(("row_%i" % r, {
            "steps": [step(1, note, r) for _ in range(8)],
            "rowIndex": r, "activeStep": 0, "numSteps": 8, "clockDivider": 1, "firstStep": 0, "lastStep": 7,
        }))
    root = a.dictionary([("numRows", 2), ("activeStep", 0)] + rows)
    return plistlib.dumps(a.archive(root), fmt=plistlib.FMT_BINARY, sort_keys=False)


def state(data, **extra):
    s = {"data": data, "manufacturer": code("Hlvr"), "name": "Fuzz", "subtype": code("tsry"),
         "type": code("aumu"), "version": 0}
    s.update(extra)
    return plistlib.dumps(s, fmt=plistlib.FMT_XML, sort_keys=True)


def state_corpus():
    copy("state", "archived-pattern.aupreset", os.path.join(FIXTURES, "audiounit", "archived-pattern.aupreset"))
    for name in ("[FACTORY]_TL_Init.aupreset", "[FACTORY]_SQ_Two Row Arp.aupreset", "[FACTORY]_FX_Echo Chamber.aupreset"):
        copy("state", name.replace(" ", "-").replace("[", "").replace("]", ""),
             os.path.join(ROOT, "resources", "Factory Presets", name))
    # Every address the unit may have, at one value: volume at 1000 once rendered at +46 dBFS,
    # +-3.4e38 at about 1e38 a sample; huge roots and octaves overflowed in the voice.
    every = range(0, 2048)
    for label, value in (("max-float", 3.4e38), ("min-float", -3.4e38), ("thousand", 1000.0),
                         ("minus-three-billion", -3.0e9), ("two-billion", 2.0e9), ("nan", float("nan")),
                         ("infinity", float("inf"))):
        write("state", "every-parameter-%s.aupreset" % label,
              state(parameter_data([(a, value) for a in every]), sequencerState=sequencer(0)))
    # Step notes at the ends of the integer range, with a huge root.
    write("state", "step-notes-int-max.aupreset",
          state(parameter_data([(a, 2.0e9) for a in every]), sequencerState=sequencer(2147483647)))
    write("state", "step-notes-int-min.aupreset",
          state(parameter_data([(a, -2.0e9) for a in every]), sequencerState=sequencer(-2147483648)))
    # Refused states: a wrong type code, a record count past the data, data that is not data.
    write("state", "wrong-type-code.aupreset", state(parameter_data([(0, 0.5)]), type=code("aufx")))
    write("state", "count-past-data.aupreset", state(parameter_data([(0, 0.5)], count=0x7FFFFFFF)))
    write("state", "data-not-data.aupreset",
          plistlib.dumps({"data": "text", "type": code("aumu"), "subtype": code("tsry"),
                          "manufacturer": code("Hlvr"), "version": 0}, fmt=plistlib.FMT_XML))
    write("state", "matrix-odd-entries.aupreset",
          state(parameter_data([]), modMatrixDict={"": {"modAmount": float("inf"), "modSourceIndex": -5},
                                                   "x": "not a dictionary",
                                                   "row": {"modSourceIndex": 2147483647, "value": float("nan")}}))
    write("state", "sequencer-not-an-archive.aupreset", state(parameter_data([]), sequencerState=b"garbage"))
    write("state", "not-a-dictionary.aupreset", plistlib.dumps([1, 2, 3], fmt=plistlib.FMT_XML))


# --- MIDI map files --------------------------------------------------------------------------

def midimap(items, binary=True):
    a = Archiver()
    root = a.dictionary(items)
    return plistlib.dumps(a.archive(root), fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML, sort_keys=False)


def midimap_corpus():
    copy("midimap", "default.midimap", os.path.join(FIXTURES, "foundation", "default.midimap"))
    write("midimap", "cc-to-addresses.midimap", midimap([(1, 0), (7, 1300), (64, 7), (74, -1)]))
    write("midimap", "extreme-numbers.midimap",
          midimap([(-1, 0), (128, 1), (2**63 - 1, 2**63 - 1), (-(2**63), -(2**63)), (7, 2**40)]))
    write("midimap", "string-keys.midimap", midimap([("seven", 1), (7, "one")]))
    write("midimap", "real-values.midimap", midimap([(7, 1.5), (1.0, 2)]))
    write("midimap", "empty.midimap", midimap([]))
    write("midimap", "not-an-archive.midimap", b"<plist><dict/></plist>")
    # One entry the reader does not take among good ones once cost every learned mapping.
    write("midimap", "one-bad-entry.midimap", midimap([(1, 0), (7, 1300), (8, "not an address"), (64, 7), (74, 1.5)]))


# --- Settings files (the shared suite) ------------------------------------------------------------

def settings_corpus():
    preset = {"name": "A", "type": 1, "data": b"\x00\x01"}
    write("settings", "presets.plist", plistlib.dumps({"presets": {"[USER]_A": preset}, "midiChannel": 3},
                                                      fmt=plistlib.FMT_XML))
    # A binary file that reads but cannot be written back: a NUL in a key and in a string.
    write("settings", "nul-key.binary.plist",
          plistlib.dumps({"presets": {"[USER]_A\x00B": preset, "[USER]_C": {"name": "C\x00D"}}, "midiChannel": 3},
                         fmt=plistlib.FMT_BINARY))
    write("settings", "not-a-dictionary.plist", plistlib.dumps(["presets"], fmt=plistlib.FMT_BINARY))
    # Damage the XML library reads past (a NUL in base64, base64 padding inside): kept aside once.
    damaged = plistlib.dumps({"presets": {"[USER]_A": preset}, "midiChannel": 3}, fmt=plistlib.FMT_XML)
    write("settings", "damaged-nul.plist", damaged.replace(b"AAE=", b"AA\x00="))
    write("settings", "damaged-padding.plist", damaged.replace(b"AAE=", b"A=E="))
    # A dictionary XML would read back as a UID: stored in binary.
    write("settings", "cf-uid-dictionary.binary.plist",
          plistlib.dumps({"presets": {"[USER]_A": {"CF$UID": 3}}, "midiChannel": 3}, fmt=plistlib.FMT_BINARY))
    write("settings", "not-a-plist.plist", b"presets = ( A );")
    write("settings", "empty.plist", b"")


# --- Keyboard mappings ---------------------------------------------------------------------------

def kbmapping_corpus():
    for name in ("Drums", "WrongLabels"):
        copy("kbmapping", name + ".mapping", os.path.join(FIXTURES, "keyboard", name + ".mapping"))
    write("kbmapping", "not-an-archive.mapping", plistlib.dumps({"name": "x"}, fmt=plistlib.FMT_BINARY))


# --- The render tool's command lines (arguments split at NUL) -------------------------------------

def options_corpus():
    lines = {
        "plain": ["in.mid", "out.wav"],
        "every-option": ["--rate", "48000", "--block=64", "--tempo", "93.5", "--tail", "0", "--midi-out", "g.mid",
                         "--param", "osc1Octave=3", "--param", "oscWave=square", "--instrument", "arpMode=UP/DWN",
                         "--seq-row", "0=60,-,62,-,64,-,65,-", "--effect", "ladder:filterCutoff=300,filterMode=0.5",
                         "--effect", "analyzer:fftSize=2048", "in.mid", "out.wav"],
        "listing-with-files": ["--list-params", "in.mid", "out.wav"],
        "analyzer-size": ["--effect", "analyzer:fftSize=1000", "in.mid", "out.wav"],
        "voice": ["--voice", "dravik", "--param", "3 > 79=0.01", "--", "-in.mid", "-out.wav"],
        "bad-numbers": ["--rate", "1e999", "--block", "-0", "--tempo", "nan", "--seq-row", "9=1,2", "a", "b"],
    }
    for name, arguments in lines.items():
        write("options", name + ".args", b"\x00".join(a.encode() for a in arguments))


# --- Import file URLs ----------------------------------------------------------------------------

def importname_corpus():
    urls = {
        "plain": b"file:///home/user/Downloads/My%20Bass.aupreset",
        "dot-dot": b"file:///tmp/%2E%2E.aupreset",
        "slash-in-name": b"file:///tmp/a%2Fb.aupreset",
        "nul-in-name": b"file:///tmp/a%00b.aupreset",
        "bad-escape": b"file:///tmp/a%zz.aupreset",
        "not-utf8": b"file:///tmp/caf%E9.aupreset",
        "inner-extension": b"file:///tmp/Lead.aupreset%20copy.aupreset",
        "double-scheme": b"file://file:///tmp/x.aupreset",
    }
    for name, url in urls.items():
        write("importname", name + ".url", url)


def main():
    for target in ("smf", "plist", "archive", "state", "midimap", "settings", "kbmapping", "options", "importname"):
        folder = os.path.join(OUT, target)
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.startswith("seed-"):
                    os.remove(os.path.join(folder, name))
    midi_corpus()
    plist_corpus()
    archive_corpus()
    state_corpus()
    midimap_corpus()
    settings_corpus()
    kbmapping_corpus()
    options_corpus()
    importname_corpus()


if __name__ == "__main__":
    main()
