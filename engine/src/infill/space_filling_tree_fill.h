// SpaceFillingTreeFill: a space-filling-tree pattern of cross support infill.
#pragma once

namespace plyra
{

/*!
 * The mesh and support storages own a list of these patterns so that a cross
 * support pattern built once can serve many layers. This engine builds its
 * cross patterns from the SierpinskiFillProvider instead, so the lists stay
 * empty and the type carries no data.
 */
class SpaceFillingTreeFill
{
};

} // namespace plyra
