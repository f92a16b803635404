#!/usr/bin/env python3
"""Writes small test models as binary STL files, standing on the plate with
their footprint starting at (100, 100) mm. Each is made of closed boxes (or
one closed sphere), so every slice of it is a set of closed outlines.

  chair    a 30 x 30 mm seat 3 mm thick on four 3 x 3 mm legs 20 mm high, a
           30 x 3 mm backrest 25 mm high on the seat's back edge: 48 mm tall
  stool    the chair without its backrest: 23 mm tall
  tee      a 10 x 10 mm column 27 mm high under a 30 x 10 mm top 3 mm thick
  box S    a cube of S mm (30 and 32.9 are worth a look)
  sphere D a sphere of D mm (default 30), 48 x 96 facets

usage: make_chair.py KIND [SIZE] OUT.stl
"""
import math
import sys

from stl_binary import write_binary_stl

X0, Y0 = 100.0, 100.0


def box(x0, y0, z0, x1, y1, z1):
    """The 12 faces of a box, wound outward."""
    p = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
         (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    quads = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    for a, b, c, d in quads:
        yield p[a], p[b], p[c]
        yield p[a], p[c], p[d]


def chair(backrest=True):
    for dx, dy in ((0, 0), (27, 0), (0, 27), (27, 27)):
        yield from box(X0 + dx, Y0 + dy, 0, X0 + dx + 3, Y0 + dy + 3, 20)
    yield from box(X0, Y0, 20, X0 + 30, Y0 + 30, 23)
    if backrest:
        yield from box(X0, Y0 + 27, 23, X0 + 30, Y0 + 30, 48)


def tee():
    yield from box(X0 + 10, Y0, 0, X0 + 20, Y0 + 10, 27)
    yield from box(X0, Y0, 27, X0 + 30, Y0 + 10, 30)


def sphere(diameter, rings=48, segments=96):
    r = diameter / 2.0
    cx, cy, cz = X0 + r, Y0 + r, r

    def point(i, j):
        theta = math.pi * i / rings
        phi = 2.0 * math.pi * j / segments
        return (cx + r * math.sin(theta) * math.cos(phi), cy + r * math.sin(theta) * math.sin(phi), cz - r * math.cos(theta))

    for i in range(rings):
        for j in range(segments):
            a, b, c, d = point(i, j), point(i, j + 1), point(i + 1, j + 1), point(i + 1, j)
            if i > 0:
                yield a, b, c
            if i < rings - 1:
                yield a, c, d


def main():
    args = sys.argv[1:]
    if len(args) not in (2, 3):
        sys.exit(__doc__)
    kind, out = args[0], args[-1]
    size = float(args[1]) if len(args) == 3 else None
    if size is not None and not size > 0:
        sys.exit("SIZE must be above 0")
    if kind == "chair":
        faces = list(chair())
    elif kind == "stool":
        faces = list(chair(backrest=False))
    elif kind == "tee":
        faces = list(tee())
    elif kind == "box" and size is not None:
        faces = list(box(X0, Y0, 0, X0 + size, Y0 + size, size))
    elif kind == "sphere":
        faces = list(sphere(size if size is not None else 30.0))
    else:
        sys.exit(__doc__)
    write_binary_stl(out, kind.encode(), faces)


if __name__ == "__main__":
    main()
