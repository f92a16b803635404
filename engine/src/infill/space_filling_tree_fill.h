// Stand-in for SpaceFillingTreeFill (a space-filling-tree pattern of cross infill) until the cross infill issue lands.
#pragma once

namespace plyra
{

//! Only owned by the storages so far; nothing builds or reads it yet.
class SpaceFillingTreeFill
{
};

} // namespace plyra
