// ConstPolygonPointer: a nullable, copyable read-only handle on one path.
#ifndef PLYRA_UTILS_CONST_POLYGON_POINTER_H
#define PLYRA_UTILS_CONST_POLYGON_POINTER_H

#include "geometry/polygon.h"

#include <cstddef>
#include <functional>

namespace plyra
{

/*!
 * Like ConstPolygonRef it refers to a path it does not own, but it may be
 * null and can be reassigned, so it serves as a key (path order entries,
 * requirement maps). Two handles are equal when they refer to the same path;
 * hashing is by the path's address. The same invalidation rules as for
 * ConstPolygonRef apply.
 */
class ConstPolygonPointer
{
    const ClipperLib::Path* path = nullptr;

public:
    ConstPolygonPointer() = default;
    ConstPolygonPointer(std::nullptr_t) {}
    ConstPolygonPointer(ConstPolygonRef polygon) : path(&*polygon) {}
    ConstPolygonPointer(const ClipperLib::Path& points) : path(&points) {}

    //! The path; the handle must not be null.
    ConstPolygonRef operator*() const { return ConstPolygonRef(*path); }
    const ClipperLib::Path* operator->() const { return path; }
    const ClipperLib::Path* get() const { return path; }
    explicit operator bool() const { return path != nullptr; }

    bool operator==(const ConstPolygonPointer& other) const { return path == other.path; }
    bool operator!=(const ConstPolygonPointer& other) const { return path != other.path; }
};

} // namespace plyra

namespace std
{
template<>
struct hash<plyra::ConstPolygonPointer>
{
    size_t operator()(const plyra::ConstPolygonPointer& pointer) const { return hash<const ClipperLib::Path*>()(pointer.get()); }
};
} // namespace std

#endif // PLYRA_UTILS_CONST_POLYGON_POINTER_H
