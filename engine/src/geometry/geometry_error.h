// GeometryError: the engine's exception for geometry it cannot process.
#pragma once

#include <stdexcept>
#include <string>

namespace plyra
{

/*!
 * Raised by polygon operations when the input cannot be processed at all,
 * chiefly coordinates beyond the range the clipping library accepts. It is an
 * ordinary std::runtime_error so the library entry's catch-all abandons the
 * slice cleanly; nothing below that entry needs to know about the clipping
 * library's own exception type.
 */
class GeometryError : public std::runtime_error
{
public:
    explicit GeometryError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace plyra
