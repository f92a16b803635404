// Stand-in for SubDivCube (the octree of cubic subdivision infill) until the cubic subdivision infill issue lands.
#pragma once

namespace plyra
{

//! Only owned by a mesh storage so far; nothing builds or reads it yet.
class SubDivCube
{
};

} // namespace plyra
