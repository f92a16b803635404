// DensityProvider family: where the cross-fill curve reads how much line a region wants.
#pragma once

#include "geometry/aabb3d.h"

namespace plyra
{

/*!
 * The density asked for inside a box: the share of the box's area that lines
 * one line width wide are to cover (0 for none, 1 for solid).
 */
class DensityProvider
{
public:
    //! The density for the region \p aabb (microns).
    virtual float densityFor(const AABB3D& aabb) const = 0;
    virtual ~DensityProvider() = default;
};

//! The same density everywhere.
class UniformDensityProvider final : public DensityProvider
{
public:
    explicit UniformDensityProvider(float density) : density(density) {}

    float densityFor(const AABB3D&) const override { return density; }

    float density;
};

} // namespace plyra
