#!/usr/bin/env python3
"""Writes a "book" as a binary STL: thin triangular pages fanned around one
shared vertical spine edge from (100, 100, 0) to (100, 100, 20) mm. Page i's
far corner lies 30 mm out at i * 180 / N degrees, at a height spread over
0..20 mm. Every page holds both spine vertices, so one edge is shared by all
N faces: a stress case for the slicer's joining of open outlines.
HEIGHT (mm, default 20) makes a shorter book with fewer layers.

usage: make_book.py PAGES OUT.stl [HEIGHT]
"""
import math
import sys

from stl_binary import write_binary_stl


def book_faces(pages, height=20.0):
    spine_low = (100.0, 100.0, 0.0)
    spine_high = (100.0, 100.0, height)
    for i in range(pages):
        angle = math.radians(i * 180.0 / pages)
        # The golden-ratio sequence spreads the far corners' heights evenly
        # without two neighbouring pages at the same height.
        z = height * ((i * 0.6180339887498949) % 1.0)
        far = (100.0 + 30.0 * math.cos(angle), 100.0 + 30.0 * math.sin(angle), z)
        yield spine_low, spine_high, far


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    pages = int(sys.argv[1])
    height = float(sys.argv[3]) if len(sys.argv) == 4 else 20.0
    if pages < 1 or not height > 0:
        sys.exit("PAGES must be at least 1 and HEIGHT above 0")
    write_binary_stl(sys.argv[2], b"book", list(book_faces(pages, height)))


if __name__ == "__main__":
    main()
