// PointMatrix: a 2D rotation of integer points.
#pragma once

#include "geometry/intpoint.h"

#include <cmath>

namespace plyra
{

/*!
 * A 2x2 rotation (m0 m1 / m2 m3). Results are truncated toward zero to whole
 * microns, so apply and unapply are inverse only up to a micron.
 */
class PointMatrix
{
public:
    double matrix[4] = { 1.0, 0.0, 0.0, 1.0 };

    //! The identity.
    PointMatrix() = default;

    //! The rotation by angle degrees counter-clockwise: m0 = cos, m1 = -sin, m2 = sin, m3 = cos.
    explicit PointMatrix(double rotation_degrees)
    {
        const double r = rotation_degrees / 180.0 * M_PI;
        matrix[0] = std::cos(r);
        matrix[1] = -std::sin(r);
        matrix[2] = std::sin(r);
        matrix[3] = std::cos(r);
    }

    /*!
     * The rotation that turns direction onto the positive X axis. A zero
     * direction has no such rotation and gives the identity.
     */
    explicit PointMatrix(const IntPoint& direction)
    {
        const double dx = static_cast<double>(direction.X);
        const double dy = static_cast<double>(direction.Y);
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length == 0.0)
        {
            return;
        }
        matrix[0] = dx / length;
        matrix[1] = dy / length;
        matrix[2] = -dy / length;
        matrix[3] = dx / length;
    }

    IntPoint apply(const IntPoint& p) const
    {
        const double x = static_cast<double>(p.X);
        const double y = static_cast<double>(p.Y);
        return IntPoint(static_cast<coord_t>(x * matrix[0] + y * matrix[1]), static_cast<coord_t>(x * matrix[2] + y * matrix[3]));
    }

    //! The inverse rotation (the transpose).
    IntPoint unapply(const IntPoint& p) const
    {
        const double x = static_cast<double>(p.X);
        const double y = static_cast<double>(p.Y);
        return IntPoint(static_cast<coord_t>(x * matrix[0] + y * matrix[2]), static_cast<coord_t>(x * matrix[1] + y * matrix[3]));
    }
};

} // namespace plyra
