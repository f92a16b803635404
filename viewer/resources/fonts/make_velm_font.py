#!/usr/bin/python3
"""Builds the viewer's icon font "Velm" (Velm.ttf beside this script).

Every icon of the viewer is one glyph of this font at a private-use code
point. The outlines are drawn here on a 24 x 24 grid (y down, as in the
picture sources) from strokes, discs and polygons, and written as a TrueType
font with fontTools (Debian: python3-fonttools). Run it again after changing an icon and commit
the font it writes; the build only compiles the committed file in.
"""
import math
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000
ASCENT = 850
DESCENT = 150
# The 24-unit grid fills the em box's middle 900 units, centred on the line
# box, so that a label that centres the text centres the icon.
SCALE = 900 / 24
LEFT = 50
TOP = (ASCENT - DESCENT) / 2 + 450
STROKE = 1.7


def to_font(point):
    x, y = point
    return (LEFT + x * SCALE, TOP - y * SCALE)


def area(contour):
    total = 0.0
    for i, (x0, y0) in enumerate(contour):
        x1, y1 = contour[(i + 1) % len(contour)]
        total += x0 * y1 - x1 * y0
    return total / 2


class Glyph:
    """Contours in grid units; solids and holes get opposite windings."""

    def __init__(self):
        self.contours = []

    def polygon(self, points, hole=False):
        # In the grid (y down) a positive area runs clockwise on the page,
        # which is TrueType's direction for filled outlines.
        points = list(points)
        if (area(points) < 0) != hole:
            points.reverse()
        self.contours.append(points)

    def disc(self, cx, cy, r, hole=False, steps=40):
        self.polygon([(cx + r * math.cos(2 * math.pi * k / steps), cy + r * math.sin(2 * math.pi * k / steps))
                      for k in range(steps)], hole)

    def ring(self, cx, cy, r, width=STROKE):
        self.disc(cx, cy, r + width / 2)
        self.disc(cx, cy, r - width / 2, hole=True)

    def rect(self, x0, y0, x1, y1, hole=False):
        self.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], hole)

    def line(self, points, width=STROKE, closed=False, round_joins=True):
        points = list(points)
        pairs = list(zip(points, points[1:]))
        if closed:
            pairs.append((points[-1], points[0]))
        half = width / 2
        for (x0, y0), (x1, y1) in pairs:
            dx, dy = x1 - x0, y1 - y0
            length = math.hypot(dx, dy)
            nx, ny = -dy / length * half, dx / length * half
            self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)])
        if round_joins:
            for x, y in points:
                self.disc(x, y, half, steps=16)

    def arc(self, cx, cy, r, start, end, width=STROKE, steps=32):
        """A stroked arc from angle start to end, in degrees (y down: clockwise)."""
        pts = [(cx + r * math.cos(math.radians(start + (end - start) * k / steps)),
                cy + r * math.sin(math.radians(start + (end - start) * k / steps))) for k in range(steps + 1)]
        self.line(pts, width)

    def draw(self, pen):
        for contour in self.contours:
            pts = [tuple(round(v) for v in to_font(p)) for p in contour]
            pen.moveTo(pts[0])
            for p in pts[1:]:
                pen.lineTo(p)
            pen.closePath()


def eye_outline(g):
    top = [(2 + 20 * k / 24, 12 - 7 * math.sin(math.pi * k / 24)) for k in range(25)]
    bottom = [(2 + 20 * k / 24, 12 + 7 * math.sin(math.pi * k / 24)) for k in range(23, 0, -1)]
    g.line(top + bottom, closed=True, round_joins=False)
    g.disc(2, 12, STROKE / 2, steps=16)
    g.disc(22, 12, STROKE / 2, steps=16)


def cube(g, front, back):
    (fx0, fy0, fx1, fy1), (bx0, by0, bx1, by1) = front, back
    g.line([(fx0, fy0), (fx1, fy0), (fx1, fy1), (fx0, fy1)], closed=True)
    g.line([(bx0, by0), (bx1, by0), (bx1, by1)])
    g.line([(fx0, fy0), (bx0, by0)])
    g.line([(fx1, fy0), (bx1, by0)])
    g.line([(fx1, fy1), (bx1, by1)])


def arrow_head(g, tip, direction, size=3.2):
    x, y = tip
    dx, dy = direction
    nx, ny = -dy, dx
    g.line([(x - dx * size + nx * size, y - dy * size + ny * size), (x, y),
            (x - dx * size - nx * size, y - dy * size - ny * size)])


def build_icons():
    icons = {}

    def icon(code, name):
        def register(draw):
            g = Glyph()
            draw(g)
            icons[code] = (name, g)
            return draw
        return register

    @icon(0xE6A7, "header_window_mini")
    def _(g):
        g.line([(5, 12), (19, 12)])

    @icon(0xE701, "ribbon_window_lgwindow")
    def _(g):
        g.line([(5, 5), (19, 5), (19, 19), (5, 19)], closed=True)

    @icon(0xE702, "ribbon_window_smwindow")
    def _(g):
        g.line([(4, 8), (16, 8), (16, 20), (4, 20)], closed=True)
        g.line([(8, 8), (8, 4), (20, 4), (20, 16), (16, 16)])

    @icon(0xE6A9, "header_window_close")
    def _(g):
        g.line([(6, 6), (18, 18)])
        g.line([(18, 6), (6, 18)])

    @icon(0xE6AA, "header_shortCut_folder-open")
    def _(g):
        g.line([(3, 19), (3, 5), (9, 5), (11, 7), (18, 7), (18, 10)])
        g.line([(3, 19), (6.5, 10.5), (21.5, 10.5), (18, 19)], closed=True)

    @icon(0xE619, "GCode")
    def _(g):
        g.line([(5, 3), (14, 3), (19, 8), (19, 21), (5, 21)], closed=True)
        g.line([(14, 3), (14, 8), (19, 8)])
        for y in (12, 15, 18):
            g.line([(8, y), (16 if y != 18 else 13, y)], width=1.4)

    @icon(0xE61A, "double_arrow_up")
    def _(g):
        g.line([(6.5, 12), (12, 6.5), (17.5, 12)])
        g.line([(6.5, 18), (12, 12.5), (17.5, 18)])

    @icon(0xE61D, "double_arrow_down")
    def _(g):
        g.line([(6.5, 6), (12, 11.5), (17.5, 6)])
        g.line([(6.5, 12), (12, 17.5), (17.5, 12)])

    @icon(0xE6B4, "Browser_extruder")
    def _(g):
        g.rect(5, 3, 19, 11)
        g.polygon([(8.5, 12.5), (15.5, 12.5), (13.5, 17.5), (10.5, 17.5)])
        g.rect(11.2, 18.5, 12.8, 21.5)

    @icon(0xE6CE, "Browser_show")
    def _(g):
        eye_outline(g)
        g.disc(12, 12, 3.4)

    @icon(0xE6D2, "Browser_hiden")
    def _(g):
        eye_outline(g)
        g.disc(12, 12, 3.4)
        g.line([(4, 21), (20, 3)], width=2.2)

    @icon(0xE731, "browser_showMix")
    def _(g):
        eye_outline(g)
        g.ring(12, 12, 3.2, width=1.5)

    @icon(0xE740, "Feedback_exclamation_solid")
    def _(g):
        g.disc(12, 12, 10, steps=48)
        g.rect(10.8, 5.5, 13.2, 14, hole=True)
        g.disc(12, 17.3, 1.4, hole=True, steps=20)

    @icon(0xE6CC, "chevron-left")
    def _(g):
        g.line([(15, 5), (8, 12), (15, 19)], width=2)

    @icon(0xE6BA, "chevron-right")
    def _(g):
        g.line([(9, 5), (16, 12), (9, 19)], width=2)

    @icon(0xE6FC, "ViewSwitch_Home")
    def _(g):
        g.line([(3, 12), (12, 3.5), (21, 12)])
        g.line([(6, 10), (6, 20.5), (18, 20.5), (18, 10)])
        g.line([(10, 20.5), (10, 15), (14, 15), (14, 20.5)], width=1.5)

    @icon(0xE603, "ViewMode_Perspective")
    def _(g):
        cube(g, (3, 8, 16, 21), (12, 4, 20, 12))

    @icon(0xE602, "ViewMode_Orthographic")
    def _(g):
        cube(g, (3, 9, 15, 21), (9, 3, 21, 15))

    @icon(0xE604, "MouseControl_Drag")
    def _(g):
        g.line([(12, 2.5), (12, 21.5)])
        g.line([(2.5, 12), (21.5, 12)])
        arrow_head(g, (12, 2.5), (0, -1))
        arrow_head(g, (12, 21.5), (0, 1))
        arrow_head(g, (2.5, 12), (-1, 0))
        arrow_head(g, (21.5, 12), (1, 0))

    @icon(0xE605, "MouseControl_Scale")
    def _(g):
        g.ring(10, 10, 6.5)
        g.line([(15, 15), (20.5, 20.5)], width=2.6)
        g.line([(7, 10), (13, 10)], width=1.5)
        g.line([(10, 7), (10, 13)], width=1.5)

    @icon(0xE606, "MouseControl_Rotate")
    def _(g):
        g.arc(12, 12, 8, -60, 230)
        # The arrow at the arc's start, pointing back along it.
        tip = (12 + 8 * math.cos(math.radians(-60)), 12 + 8 * math.sin(math.radians(-60)))
        g.polygon([tip, (tip[0] - 4.6, tip[1] - 1.6), (tip[0] + 0.6, tip[1] - 4.8)])

    return icons


def main():
    icons = build_icons()
    codes = sorted(icons)
    order = [".notdef"] + [icons[c][0] for c in codes]
    builder = FontBuilder(UNITS, isTTF=True)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({c: icons[c][0] for c in codes})
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    for c in codes:
        pen = TTGlyphPen(None)
        icons[c][1].draw(pen)
        glyphs[icons[c][0]] = pen.glyph()
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (UNITS if name != ".notdef" else UNITS // 2, 0) for name in order})
    builder.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    builder.setupNameTable({"familyName": "Velm", "styleName": "Regular", "uniqueFontIdentifier": "Velm-Regular",
                            "fullName": "Velm", "psName": "Velm-Regular", "version": "Version 1.000"})
    builder.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, sTypoLineGap=0,
                     usWinAscent=ASCENT, usWinDescent=DESCENT, achVendID="PLYR")
    builder.setupPost()
    builder.font["head"].created = builder.font["head"].modified = 0  # same bytes on every run
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "Velm.ttf")
    builder.save(out)


if __name__ == "__main__":
    main()
