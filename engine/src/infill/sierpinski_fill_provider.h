// Stand-in for SierpinskiFillProvider (the cross-fill density provider) until the cross infill issue lands.
#pragma once

namespace plyra
{

//! Only owned by the storages so far; nothing builds or reads it yet.
class SierpinskiFillProvider
{
};

} // namespace plyra
