// The 3-d convex hull of a point set, as vertices and outward-wound triangles.
#pragma once

#include <convexa/export.h>

#include <Eigen/Dense>

namespace Kyt {

// points: one point per row, x, y, z in columns 0 to 2 (further columns are
// ignored). On success vertices holds one hull vertex per row (the input
// coordinates rounded to single precision), numbered in the order the hull's
// facets first meet them, and triangles one triangle per row as three row
// indices into vertices, counter-clockwise seen from outside the hull.
//
// No two vertices coincide and no triangle is without area or faces inward
// in single precision. Where rounding the hull would fold vertices together,
// triangles flat or a thin triangle round (a small hull far from the origin,
// one at a tiny size, a cylinder finer than the rounding step), and where
// Qhull cannot build the points as given without merging facets (many points
// on one plane to within double precision: a fine cylinder turned any way),
// the hull is built of the points as single precision holds them. A hull that
// needs merging over thousands of points on one exactly flat face (which
// costs Qhull time in the square of their number) is refused at once rather
// than built for minutes.
//
// The winding is decided on the input points in double precision, scaled
// into a sane range first, so it holds for small hulls far from the origin
// and for hulls at either end of double's range too.
//
// An input with no rows gives two 0 x 3 matrices, and so does any failure
// (fewer than four points in general position, all points on one plane, a
// non-finite coordinate, a coordinate beyond single precision's range, a
// hull that collapses in single precision, a hull that would take minutes,
// fewer than three columns, memory): a hull with no rows is never a success.
// Nothing is thrown and nothing is printed. No state is kept between calls,
// so any thread may call it.
CONVEXA_EXPORT void calculateConvexHull(const Eigen::MatrixXd& points, Eigen::MatrixXd& vertices,
                                        Eigen::MatrixXi& triangles);

} // namespace Kyt
