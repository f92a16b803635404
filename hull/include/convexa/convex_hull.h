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
// An input with no rows gives two 0 x 3 matrices. Any failure (fewer than four
// points in general position, all points on one plane, a non-finite
// coordinate, fewer than three columns, memory) leaves both outputs as they
// were; nothing is thrown. No state is kept between calls, so any thread may
// call it.
CONVEXA_EXPORT void calculateConvexHull(const Eigen::MatrixXd& points, Eigen::MatrixXd& vertices,
                                        Eigen::MatrixXi& triangles);

} // namespace Kyt
