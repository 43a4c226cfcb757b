#!/usr/bin/env python3
"""Builds the editor's icon font (family "fontaudio") from the SVG outlines in resources/Fonts/icons.

Each SVG holds one stroked polyline in a 1000-unit box; its file name starts with the glyph's
code point in hex ("f15b-sine.svg" is U+F15B). A stroke becomes filled outlines: one quad per
segment and an octagon at every point (round joins and caps), all wound the same way, so the
rasteriser's non-zero rule fills their union. Needs python3-fonttools (Debian).

    tools/fonts/make-icon-font.py [resources/Fonts]
"""
import math
import pathlib
import re
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
ASCENT = 850
DESCENT = 150
ADVANCE = 1000
FAMILY = "fontaudio"


def read_polyline(path):
    text = path.read_text()
    points = re.search(r'points="([^"]+)"', text).group(1)
    width = float(re.search(r'stroke-width="([0-9.]+)"', text).group(1))
    pts = [tuple(float(v) for v in p.split(",")) for p in points.split()]
    # SVG y grows downward; the font's grows upward from the baseline.
    return [(x, ASCENT - y * (ASCENT + DESCENT) / EM) for x, y in pts], width


def clockwise(contour):
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(contour, contour[1:] + contour[:1]))
    return contour if area < 0 else list(reversed(contour))


def stroke_contours(points, width):
    r = width / 2
    contours = []
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        length = math.hypot(x1 - x0, y1 - y0)
        if length == 0:
            continue
        nx, ny = -(y1 - y0) / length * r, (x1 - x0) / length * r
        contours.append(clockwise([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]))
    for x, y in points:
        contours.append(clockwise([(x + r * math.cos(a), y + r * math.sin(a))
                                   for a in (i * math.pi / 4 + math.pi / 8 for i in range(8))]))
    return contours


def glyph_for(contours):
    pen = TTGlyphPen(None)
    for contour in contours:
        pen.moveTo(tuple(round(v) for v in contour[0]))
        for p in contour[1:]:
            pen.lineTo(tuple(round(v) for v in p))
        pen.closePath()
    return pen.glyph()


def main():
    out_dir = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "resources/Fonts")
    sources = sorted((out_dir / "icons").glob("*.svg"))
    order = [".notdef", "space"]
    cmap = {0x20: "space"}
    glyphs = {".notdef": TTGlyphPen(None).glyph(), "space": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (ADVANCE, 0), "space": (ADVANCE // 3, 0)}
    for svg in sources:
        code = int(svg.stem.split("-")[0], 16)
        name = "uni%04X" % code
        points, width = read_polyline(svg)
        glyphs[name] = glyph_for(stroke_contours(points, width))
        order.append(name)
        cmap[code] = name
        metrics[name] = (ADVANCE, 0)

    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    for name, (advance, _) in list(metrics.items()):
        metrics[name] = (advance, glyphs[name].xMin if hasattr(glyphs[name], "xMin") else 0)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable({"familyName": FAMILY, "styleName": "Regular", "uniqueFontIdentifier": FAMILY + "-Regular",
                       "fullName": FAMILY, "psName": FAMILY + "-Regular", "version": "Version 1.0"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT, usWinDescent=DESCENT)
    fb.setupPost()
    fb.save(str(out_dir / (FAMILY + ".ttf")))


if __name__ == "__main__":
    main()
