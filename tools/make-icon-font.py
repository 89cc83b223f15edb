#!/usr/bin/env python3
"""Writes the product's icon font, "Norvak.ttf": nine glyphs at private-use code
points, each drawn here as straight-edged outlines on a 1000-unit em.

Usage: make-icon-font.py OUTPUT.ttf

The glyphs and the roles the editor draws them in:
  U+E906  sort-on     a filled triangle pointing down: result-list column sorted
  U+E913  sort-off    two small triangles, up and down: column not sorted
  U+E907  edit        a pencil at 45 degrees: edit button of a preset row
  U+E905  close       a diagonal cross: window close, delete button of a preset row
  U+E96F  dot         a filled disc
  U+E961  square      a filled square
  U+E970  diamond     a filled diamond
  U+E900  menu        three horizontal bars
  U+E90E  plus        a plus sign
"""
import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

EM = 1000
ADVANCE = 1000
ASCENT = 850
DESCENT = -150


def polygon(pen, points):
    # TrueType fills clockwise outlines: the points are given clockwise (y up).
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def rotated_rectangle(cx, cy, length, thickness, degrees):
    a = math.radians(degrees)
    ux, uy = math.cos(a), math.sin(a)
    vx, vy = -uy, ux
    hl, ht = length / 2, thickness / 2
    corners = [(-hl, -ht), (-hl, ht), (hl, ht), (hl, -ht)]
    return [(round(cx + x * ux + y * vx), round(cy + x * uy + y * vy)) for x, y in corners]


def draw_sort_on(pen):
    polygon(pen, [(150, 600), (850, 600), (500, 150)][::-1])


def draw_sort_off(pen):
    polygon(pen, [(250, 450), (500, 750), (750, 450)])
    polygon(pen, [(250, 350), (750, 350), (500, 50)][::-1])


def draw_edit(pen):
    body = rotated_rectangle(560, 440, 560, 180, 45)
    polygon(pen, body)
    # The tip: a triangle at the lower-left end of the body.
    polygon(pen, [(110, 110), (300, 180), (180, 300)][::-1])


def draw_close(pen):
    polygon(pen, rotated_rectangle(500, 350, 800, 140, 45))
    polygon(pen, rotated_rectangle(500, 350, 800, 140, -45))


def draw_dot(pen):
    n = 48
    points = [(round(500 + 350 * math.cos(-2 * math.pi * k / n)), round(350 + 350 * math.sin(-2 * math.pi * k / n)))
              for k in range(n)]
    polygon(pen, points)


def draw_square(pen):
    polygon(pen, [(150, 0), (150, 700), (850, 700), (850, 0)])


def draw_diamond(pen):
    polygon(pen, [(500, 0), (150, 350), (500, 700), (850, 350)])


def draw_menu(pen):
    for y in (50, 300, 550):
        polygon(pen, [(100, y), (100, y + 120), (900, y + 120), (900, y)])


def draw_plus(pen):
    polygon(pen, [(430, 0), (430, 700), (570, 700), (570, 0)])
    polygon(pen, [(150, 280), (150, 420), (430, 420), (430, 280)])
    polygon(pen, [(570, 280), (570, 420), (850, 420), (850, 280)])


GLYPHS = [
    (0xE906, "sort_on", draw_sort_on),
    (0xE913, "sort_off", draw_sort_off),
    (0xE907, "edit", draw_edit),
    (0xE905, "close", draw_close),
    (0xE96F, "dot", draw_dot),
    (0xE961, "square", draw_square),
    (0xE970, "diamond", draw_diamond),
    (0xE900, "menu", draw_menu),
    (0xE90E, "plus", draw_plus),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    order = [".notdef", "space"] + [name for _, name, _ in GLYPHS]
    fb = FontBuilder(EM, isTTF=True)
    fb.setupGlyphOrder(order)
    cmap = {0x20: "space"}
    cmap.update({code: name for code, name, _ in GLYPHS})
    fb.setupCharacterMap(cmap)
    glyphs = {}
    pen = TTGlyphPen(None)
    polygon(pen, [(100, 0), (100, 700), (600, 700), (600, 0)])
    glyphs[".notdef"] = pen.glyph()
    glyphs["space"] = TTGlyphPen(None).glyph()
    for _, name, draw in GLYPHS:
        pen = TTGlyphPen(None)
        draw(pen)
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    metrics = {name: (ADVANCE, glyphs[name].xMin if hasattr(glyphs[name], "xMin") else 0) for name in order}
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "Norvak", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, usWinAscent=ASCENT, usWinDescent=-DESCENT)
    fb.setupPost()
    fb.save(sys.argv[1])


if __name__ == "__main__":
    main()
