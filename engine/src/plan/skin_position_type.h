// SkinPositionType: what the walls that a layer plan adds enclose.
#pragma once

namespace plyra
{

//! Chooses the wall configurations of a part's walls in the layer plan.
enum class SkinPositionType : int
{
    TOP_SKIN = 0, //!< the walls enclose top skin
    BOTTOM_SKIN = 1, //!< the walls enclose bottom skin
    ROOFING = 2, //!< the walls enclose top-surface skin only
    FLOORING = 3, //!< the walls enclose bottom-surface skin only
    OTHER = 6, //!< anything else: infill, mixed skin, support walls
};

} // namespace plyra
