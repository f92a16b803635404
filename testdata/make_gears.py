#!/usr/bin/env python3
"""Writes a plate of spur gears, one binary STL per gear, as separate models.

Each gear is a closed solid: TEETH trapezoid teeth of module 1.5 mm (tip
radius 0.75 * (TEETH + 2) mm, root radius 0.75 * (TEETH - 2.5) mm) around a
5 mm bore, THICKNESS mm tall with flat top and bottom, so that nothing on
it overhangs. The gears stand 4 mm apart on a square grid centred on
x = y = 0 (the middle of the plate for the command line): gear_00.stl,
gear_01.stl, ... in OUT_DIR. Slice them with center_object=false to keep
the grid. LIP (mm, default 0) makes the top millimetre of the teeth stand
that much proud: a ledge the slicer sees as an overhang but too narrow
for support to stay beside the model.

usage: make_gears.py COUNT OUT_DIR [TEETH] [THICKNESS] [LIP]
"""
import math
import os
import sys

from stl_binary import write_binary_stl

MODULE = 1.5
BORE_RADIUS = 2.5
SAMPLES_PER_TOOTH = 16
GAP = 4.0


def outline_radius(teeth, angle):
    """The radius of the gear's outline at an angle (radians): trapezoid teeth."""
    tip = MODULE * (teeth + 2) / 2.0
    root = MODULE * (teeth - 2.5) / 2.0
    phase = (angle * teeth / (2.0 * math.pi)) % 1.0  # 0..1 across one tooth
    # A quarter of the pitch at the root, rising flank, tip, falling flank.
    if phase < 0.25:
        return root
    if phase < 0.4:
        return root + (tip - root) * (phase - 0.25) / 0.15
    if phase < 0.6:
        return tip
    if phase < 0.75:
        return tip - (tip - root) * (phase - 0.6) / 0.15
    return root


def gear_faces(teeth, thickness, cx, cy, lip=0.0):
    """Triangles (counter-clockwise seen from outside) of one gear at (cx, cy)."""
    n = teeth * SAMPLES_PER_TOOTH
    outer = []
    rim = []
    inner = []
    for i in range(n):
        a = 2.0 * math.pi * i / n
        r = outline_radius(teeth, a)
        outer.append((cx + r * math.cos(a), cy + r * math.sin(a)))
        rim.append((cx + (r + lip) * math.cos(a), cy + (r + lip) * math.sin(a)))
        inner.append((cx + BORE_RADIUS * math.cos(a), cy + BORE_RADIUS * math.sin(a)))
    ledge = thickness - 1.0 if lip > 0 else thickness
    faces = []
    for i in range(n):
        j = (i + 1) % n
        o0, o1, r0, r1, i0, i1 = outer[i], outer[j], rim[i], rim[j], inner[i], inner[j]
        # Top ring (seen from above: counter-clockwise) and bottom ring.
        faces.append(((*i0, thickness), (*r0, thickness), (*r1, thickness)))
        faces.append(((*i0, thickness), (*r1, thickness), (*i1, thickness)))
        faces.append(((*i0, 0.0), (*o1, 0.0), (*o0, 0.0)))
        faces.append(((*i0, 0.0), (*i1, 0.0), (*o1, 0.0)))
        # Outer wall facing out (up to the ledge, the ledge facing down and
        # the lip above it), bore wall facing in.
        faces.append(((*o0, 0.0), (*o1, 0.0), (*o1, ledge)))
        faces.append(((*o0, 0.0), (*o1, ledge), (*o0, ledge)))
        if lip > 0:
            faces.append(((*o0, ledge), (*o1, ledge), (*r1, ledge)))
            faces.append(((*o0, ledge), (*r1, ledge), (*r0, ledge)))
            faces.append(((*r0, ledge), (*r1, ledge), (*r1, thickness)))
            faces.append(((*r0, ledge), (*r1, thickness), (*r0, thickness)))
        faces.append(((*i0, 0.0), (*i1, thickness), (*i1, 0.0)))
        faces.append(((*i0, 0.0), (*i0, thickness), (*i1, thickness)))
    return faces


def main():
    if len(sys.argv) not in (3, 4, 5, 6):
        sys.exit(__doc__)
    count = int(sys.argv[1])
    out_dir = sys.argv[2]
    teeth = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    thickness = float(sys.argv[4]) if len(sys.argv) > 4 else 8.0
    lip = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
    if count < 1 or teeth < 6 or not thickness > 1 or not 0 <= lip < 2:
        sys.exit("COUNT must be at least 1, TEETH at least 6, THICKNESS above 1 and LIP from 0 to 2")
    os.makedirs(out_dir, exist_ok=True)
    pitch = MODULE * (teeth + 2) + 2 * lip + GAP
    per_row = math.ceil(math.sqrt(count))
    for k in range(count):
        cx = pitch * (k % per_row - (per_row - 1) / 2.0)
        cy = pitch * (k // per_row - (per_row - 1) / 2.0)
        write_binary_stl(os.path.join(out_dir, "gear_%02d.stl" % k), b"gear", gear_faces(teeth, thickness, cx, cy, lip))


if __name__ == "__main__":
    main()
