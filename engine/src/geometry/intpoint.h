// Point and length types of the engine: integer microns on Clipper's point.
#pragma once

#include <polyclipping/clipper.hpp>

#include <cmath>
#include <cstdint>

namespace plyra
{

using coord_t = ClipperLib::cInt; // signed 64-bit, microns
using IntPoint = ClipperLib::IntPoint;

inline IntPoint operator+(const IntPoint& a, const IntPoint& b) { return IntPoint(a.X + b.X, a.Y + b.Y); }
inline IntPoint operator-(const IntPoint& a, const IntPoint& b) { return IntPoint(a.X - b.X, a.Y - b.Y); }
inline IntPoint operator-(const IntPoint& a) { return IntPoint(-a.X, -a.Y); }
inline IntPoint operator*(const IntPoint& a, coord_t f) { return IntPoint(a.X * f, a.Y * f); }
inline IntPoint operator*(coord_t f, const IntPoint& a) { return IntPoint(a.X * f, a.Y * f); }
inline IntPoint operator/(const IntPoint& a, coord_t d) { return IntPoint(a.X / d, a.Y / d); }
inline IntPoint& operator+=(IntPoint& a, const IntPoint& b) { a.X += b.X; a.Y += b.Y; return a; }
inline IntPoint& operator-=(IntPoint& a, const IntPoint& b) { a.X -= b.X; a.Y -= b.Y; return a; }

inline coord_t vSize2(const IntPoint& p) { return p.X * p.X + p.Y * p.Y; }
inline double vSize2f(const IntPoint& p) { return double(p.X) * double(p.X) + double(p.Y) * double(p.Y); }
// Length truncated toward zero: every path length is a sum of whole microns per segment.
inline coord_t vSize(const IntPoint& p) { return static_cast<coord_t>(std::sqrt(vSize2f(p))); }
inline double vSizeMM(const IntPoint& p) { return std::sqrt(vSize2f(p)) / 1000.0; }
inline coord_t dot(const IntPoint& a, const IntPoint& b) { return a.X * b.X + a.Y * b.Y; }
inline coord_t cross(const IntPoint& a, const IntPoint& b) { return a.X * b.Y - a.Y * b.X; }

// The vector scaled to the given length: each coordinate times the length,
// divided by the vector's truncated length. A vector shorter than one micron
// has no usable direction; it scales to the zero vector.
inline IntPoint normal(const IntPoint& p, coord_t length)
{
    const coord_t current = vSize(p);
    if (current == 0)
    {
        return IntPoint(0, 0);
    }
    return IntPoint(p.X * length / current, p.Y * length / current);
}

} // namespace plyra
