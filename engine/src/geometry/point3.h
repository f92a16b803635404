// Point3: a point in space in integer microns.
#pragma once

#include "geometry/intpoint.h"

namespace plyra
{

// Holds three integer coordinates, zero by default, and adds, subtracts and compares points
// component by component. The plain operators return a new point, while the compound ones change
// the left operand and return it so that calls can chain. Sums and differences must fit in
// coord_t.
struct Point3
{
    coord_t x;
    coord_t y;
    coord_t z;

    Point3() : x(0), y(0), z(0) {}
    Point3(coord_t x, coord_t y, coord_t z) : x(x), y(y), z(z) {}

    Point3 operator+(const Point3& other) const { return Point3(x + other.x, y + other.y, z + other.z); }
    Point3 operator-(const Point3& other) const { return Point3(x - other.x, y - other.y, z - other.z); }
    Point3& operator+=(const Point3& other)
    {
        x += other.x;
        y += other.y;
        z += other.z;
        return *this;
    }
    Point3& operator-=(const Point3& other)
    {
        x -= other.x;
        y -= other.y;
        z -= other.z;
        return *this;
    }
    bool operator==(const Point3& other) const { return x == other.x && y == other.y && z == other.z; }
    bool operator!=(const Point3& other) const { return ! (*this == other); }
};

} // namespace plyra
