#!/usr/bin/env python3
"""Writes a "hedgehog" as a binary STL: SPIKES thin closed prisms (square or
triangular, alternately) that all pass through one ball round (100, 100, H/2)
mm, each pointing in a random direction (fixed seed, so every run writes the
same file). Each spike is H mm long and about 0.6 mm across. The spikes cross
each other in all directions, so in every layer the parts' boxes overlap
different sets of other parts: a stress case for whatever compares each part
of a layer with the parts near it.
HEIGHT (mm, default 40) sets the spike length and the model's height.

usage: make_hedgehog.py SPIKES OUT.stl [HEIGHT]
"""
import math
import random
import sys

from make_book import write_binary_stl


def normalized(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def spike_faces(rng, center, half_length, sides, radius):
    # A uniformly random direction; the ends stay at or above the plate.
    z = rng.uniform(-1.0, 1.0)
    turn = rng.uniform(0.0, 2.0 * math.pi)
    ring = math.sqrt(1.0 - z * z)
    axis = (ring * math.cos(turn), ring * math.sin(turn), z)
    helper = (1.0, 0.0, 0.0) if abs(axis[0]) < 0.9 else (0.0, 1.0, 0.0)
    u = normalized(cross(axis, helper))
    v = cross(axis, u)
    # Passing through the ball, not all through its centre.
    shift = [rng.uniform(-2.0, 2.0) for _ in range(3)]
    middle = tuple(center[i] + shift[i] for i in range(3))
    low = tuple(middle[i] - half_length * axis[i] for i in range(3))
    high = tuple(middle[i] + half_length * axis[i] for i in range(3))

    def ring_at(end):
        points = []
        for k in range(sides):
            angle = 2.0 * math.pi * k / sides
            c, s = math.cos(angle) * radius, math.sin(angle) * radius
            points.append(tuple(end[i] + c * u[i] + s * v[i] for i in range(3)))
        return points

    bottom, top = ring_at(low), ring_at(high)
    for k in range(sides):
        n = (k + 1) % sides
        yield bottom[k], bottom[n], top[n]
        yield bottom[k], top[n], top[k]
    for k in range(1, sides - 1):
        yield bottom[0], bottom[k + 1], bottom[k]
        yield top[0], top[k], top[k + 1]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    spikes = int(sys.argv[1])
    height = float(sys.argv[3]) if len(sys.argv) == 4 else 40.0
    if spikes < 1 or not height > 8.0:
        sys.exit("SPIKES must be at least 1 and HEIGHT above 8")
    rng = random.Random(20261217)
    # The ends of the spikes, shifted by up to 2 mm, stay within the height.
    center = (100.0, 100.0, height / 2.0)
    half_length = height / 2.0 - 4.0
    faces = []
    for spike in range(spikes):
        sides = 4 if spike % 2 == 0 else 3
        faces.extend(spike_faces(rng, center, half_length, sides, 0.4))
    write_binary_stl(sys.argv[2], b"hedgehog", faces)


if __name__ == "__main__":
    main()
