#include "storage/mesh.h"

#include "utils/logoutput.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace plyra
{

namespace
{
// Corners closer than this (microns, per axis and as a distance) merge when
// they fall into the same cell.
constexpr coord_t vertex_meld_distance = 30;

struct Cell
{
    coord_t x;
    coord_t y;
    coord_t z;

    bool operator==(const Cell& other) const
    {
        return x == other.x && y == other.y && z == other.z;
    }
};

//! The cell of a corner: corners merge only with corners of their own cell.
Cell cellOf(const Point3& p)
{
    return Cell{ (p.x + vertex_meld_distance / 2) / vertex_meld_distance, (p.y + vertex_meld_distance / 2) / vertex_meld_distance, (p.z + vertex_meld_distance / 2) / vertex_meld_distance };
}

/*!
 * The index key of a cell. All three coordinates are mixed through every bit
 * of the key, so no plain pattern of coordinates (a line, a plane, a stride
 * of a power of two) collapses into one bucket and makes loading quadratic.
 * Which corners merge does not depend on it: a candidate must also be of the
 * same cell.
 */
uint32_t cellHashKey(const Cell& cell)
{
    // Unsigned arithmetic: wrap-around is defined, the bit patterns are the same.
    uint64_t h = static_cast<uint64_t>(cell.x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<uint64_t>(cell.y) * 0xC2B2AE3D27D4EB4FULL + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(cell.z) * 0x165667B19E3779F9ULL + (h << 6) + (h >> 2);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

struct Vec3f
{
    float x, y, z;
};

Vec3f operator-(const Vec3f& a, const Vec3f& b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}

Vec3f crossProduct(const Vec3f& a, const Vec3f& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

float dotProduct(const Vec3f& a, const Vec3f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float length(const Vec3f& a)
{
    return std::sqrt(dotProduct(a, a));
}

Vec3f toMillimetres(const Point3& p)
{
    return { static_cast<float>(p.x) * 0.001f, static_cast<float>(p.y) * 0.001f, static_cast<float>(p.z) * 0.001f };
}

//! Corners with more faces than this have their shared edges indexed.
constexpr std::size_t crowded_corner = 32;
//! Edges with more candidates than this find the neighbour by the faces' order about the edge.
constexpr std::size_t crowded_edge = 16;

uint64_t edgeKey(int idx0, int idx1)
{
    const auto low = static_cast<uint64_t>(static_cast<uint32_t>(std::min(idx0, idx1)));
    const auto high = static_cast<uint64_t>(static_cast<uint32_t>(std::max(idx0, idx1)));
    return (low << 32) | high;
}
} // namespace

struct Mesh::CrowdedEdges
{
    struct Edge
    {
        std::vector<int> faces; //!< in face order
        bool ordered = false;
        bool usable = false; //!< the edge has a length and a face of some area to turn from
        std::vector<std::pair<double, int>> by_angle; //!< the faces with area, by their angle about the edge from the low end, then by index
        std::vector<int> flat; //!< the faces without area, in face order
    };
    std::unordered_map<uint64_t, Edge> edges;
};

Mesh::~Mesh() = default;

std::optional<coord_t> meshCoordinateToMicrons(double microns)
{
    if (! std::isfinite(microns))
    {
        return std::nullopt;
    }
    const double sign = microns > 0 ? 1.0 : (microns < 0 ? -1.0 : 0.0);
    const double rounded = std::trunc(microns + 0.5 * sign);
    if (std::fabs(rounded) > static_cast<double>(INT32_MAX))
    {
        return std::nullopt;
    }
    return static_cast<coord_t>(rounded);
}

Mesh::Mesh(SettingsBaseVirtual* parent)
    : SettingsBase(parent)
{
}

Mesh::Mesh(Mesh&& other) noexcept
    : SettingsBase(std::move(other))
    , vertex_hash_map(std::move(other.vertex_hash_map))
    , aabb(other.aabb)
    , mesh_idx(other.mesh_idx)
    , name(std::move(other.name))
    , vertices(std::move(other.vertices))
    , faces(std::move(other.faces))
    , has_disconnected_faces(other.has_disconnected_faces)
    , has_overlapping_faces(other.has_overlapping_faces)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        size_compensation_centre[axis] = other.size_compensation_centre[axis];
    }
}

std::string meshLabel(const Mesh& mesh)
{
    std::string label = "Mesh " + std::to_string(mesh.mesh_idx);
    if (! mesh.name.empty())
    {
        label += " (" + mesh.name + ")";
    }
    else if (mesh.getScope().model_id >= 0)
    {
        label += " (model " + std::to_string(mesh.getScope().model_id) + ")";
    }
    return label;
}

void Mesh::addFace(const Point3& v0, const Point3& v1, const Point3& v2)
{
    const int vi0 = findIndexOfVertex(v0);
    const int vi1 = findIndexOfVertex(v1);
    const int vi2 = findIndexOfVertex(v2);
    if (vi0 == vi1 || vi1 == vi2 || vi0 == vi2)
    {
        return; // degenerate: two corners merged into one vertex
    }
    const uint32_t face_idx = static_cast<uint32_t>(faces.size());
    MeshFace& face = faces.emplace_back();
    face.vertex_index[0] = vi0;
    face.vertex_index[1] = vi1;
    face.vertex_index[2] = vi2;
    vertices[vi0].connected_faces.push_back(face_idx);
    vertices[vi1].connected_faces.push_back(face_idx);
    vertices[vi2].connected_faces.push_back(face_idx);
}

void Mesh::finish()
{
    vertex_hash_map.clear();
    for (size_t i = 0; i < faces.size(); ++i)
    {
        MeshFace& face = faces[i];
        const int face_idx = static_cast<int>(i);
        // Copies: getFaceIdxWithPoints only reads, but keeps face's array stable to read.
        const int a = face.vertex_index[0];
        const int b = face.vertex_index[1];
        const int c = face.vertex_index[2];
        face.connected_face_index[0] = getFaceIdxWithPoints(a, b, face_idx, c);
        face.connected_face_index[1] = getFaceIdxWithPoints(b, c, face_idx, a);
        face.connected_face_index[2] = getFaceIdxWithPoints(c, a, face_idx, b);
    }
    crowded_edges.reset();
}

void Mesh::clear()
{
    faces.clear();
    vertices.clear();
    vertex_hash_map.clear();
    aabb = AABB3D();
}

void Mesh::expandXY(int offset)
{
    if (offset == 0)
    {
        return;
    }
    aabb.min.x -= offset;
    aabb.min.y -= offset;
    aabb.max.x += offset;
    aabb.max.y += offset;
    if (aabb.min.x > aabb.max.x || aabb.min.y > aabb.max.y)
    {
        aabb = AABB3D();
    }
}

int Mesh::findIndexOfVertex(const Point3& p)
{
    const Cell p_cell = cellOf(p);
    const uint32_t key = cellHashKey(p_cell);
    for (uint32_t idx = vertex_hash_map.first(key); idx != VertexCellIndex::none; idx = vertex_hash_map.next(idx))
    {
        const Point3& q = vertices[idx].p;
        if (! (cellOf(q) == p_cell))
        {
            continue; // another cell that shares the key
        }
        const coord_t dx = q.x - p.x;
        const coord_t dy = q.y - p.y;
        const coord_t dz = q.z - p.z;
        if (std::llabs(dx) <= vertex_meld_distance && std::llabs(dy) <= vertex_meld_distance && std::llabs(dz) <= vertex_meld_distance
            && dx * dx + dy * dy + dz * dz <= vertex_meld_distance * vertex_meld_distance)
        {
            return static_cast<int>(idx);
        }
    }
    const uint32_t new_idx = static_cast<uint32_t>(vertices.size());
    vertices.emplace_back(p);
    vertex_hash_map.add(key, new_idx);
    aabb.include(p);
    return static_cast<int>(new_idx);
}

const VertexCellIndex::Slot* VertexCellIndex::find(uint32_t key) const
{
    if (slots.empty())
    {
        return nullptr;
    }
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = home(key, mask);; i = (i + 1) & mask)
    {
        const Slot& slot = slots[i];
        if (slot.head == none)
        {
            return nullptr;
        }
        if (slot.key == key)
        {
            return &slot;
        }
    }
}

void VertexCellIndex::add(uint32_t key, uint32_t vertex_idx)
{
    if ((used + 1) * 2 > slots.size())
    {
        grow();
    }
    if (next_in_cell.size() <= vertex_idx)
    {
        next_in_cell.resize(std::max<std::size_t>(static_cast<std::size_t>(vertex_idx) + 1, next_in_cell.size() * 2), none);
    }
    next_in_cell[vertex_idx] = none;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = home(key, mask);; i = (i + 1) & mask)
    {
        Slot& slot = slots[i];
        if (slot.head == none)
        {
            slot.key = key;
            slot.head = vertex_idx;
            slot.tail = vertex_idx;
            ++used;
            return;
        }
        if (slot.key == key)
        {
            next_in_cell[slot.tail] = vertex_idx;
            slot.tail = vertex_idx;
            return;
        }
    }
}

void VertexCellIndex::grow()
{
    std::vector<Slot> old;
    old.swap(slots);
    slots.resize(old.empty() ? 1024 : old.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& moved : old)
    {
        if (moved.head == none)
        {
            continue;
        }
        std::size_t i = home(moved.key, mask);
        while (slots[i].head != none)
        {
            i = (i + 1) & mask;
        }
        slots[i] = moved;
    }
}

void VertexCellIndex::clear()
{
    std::vector<Slot>().swap(slots);
    std::vector<uint32_t>().swap(next_in_cell);
    used = 0;
}

int Mesh::getFaceIdxWithPoints(int idx0, int idx1, int notFaceIdx, int notFaceVertexIdx)
{
    // Called three times per face: the buffer is kept per thread, not allocated per call.
    thread_local std::vector<int> candidates;
    candidates.clear();
    const std::size_t faces_at_0 = vertices[idx0].connected_faces.size();
    const std::size_t faces_at_1 = vertices[idx1].connected_faces.size();
    if (std::min(faces_at_0, faces_at_1) > crowded_corner)
    {
        // Both ends crowded: their edges were indexed in one pass.
        if (! crowded_edges)
        {
            crowded_edges = std::make_unique<CrowdedEdges>();
            for (std::size_t face_idx = 0; face_idx < faces.size(); ++face_idx)
            {
                const MeshFace& face = faces[face_idx];
                for (int k = 0; k < 3; ++k)
                {
                    const int u = face.vertex_index[k];
                    const int v = face.vertex_index[(k + 1) % 3];
                    if (vertices[u].connected_faces.size() > crowded_corner && vertices[v].connected_faces.size() > crowded_corner)
                    {
                        crowded_edges->edges[edgeKey(u, v)].faces.push_back(static_cast<int>(face_idx));
                    }
                }
            }
        }
        const auto found = crowded_edges->edges.find(edgeKey(idx0, idx1));
        if (found != crowded_edges->edges.end())
        {
            const std::vector<int>& on_edge = found->second.faces;
            if (on_edge.size() > crowded_edge + 1)
            {
                return neighbourOnCrowdedEdge(idx0, idx1, notFaceIdx, on_edge);
            }
            for (const int face_idx : on_edge)
            {
                if (face_idx != notFaceIdx)
                {
                    candidates.push_back(face_idx);
                }
            }
        }
    }
    else
    {
        // The faces on the edge are those of either end that hold the other end:
        // walking the end with fewer faces keeps a corner shared by a whole fan
        // of faces from making loading quadratic. Both lists are in face order,
        // so the candidates come in the same order either way.
        const bool from_first = faces_at_0 <= faces_at_1;
        const int other_end = from_first ? idx1 : idx0;
        for (const uint32_t connected : vertices[from_first ? idx0 : idx1].connected_faces)
        {
            const int face_idx = static_cast<int>(connected);
            if (face_idx == notFaceIdx)
            {
                continue;
            }
            const MeshFace& face = faces[connected];
            if (face.vertex_index[0] == other_end || face.vertex_index[1] == other_end || face.vertex_index[2] == other_end)
            {
                candidates.push_back(face_idx);
            }
        }
    }

    const auto reportDisconnected = [&]()
    {
        logDebug("Couldn't find face connected to face %i.\n", notFaceIdx);
        if (! has_disconnected_faces)
        {
            logWarning("Mesh has disconnected faces!\n");
            has_disconnected_faces = true;
        }
        return -1;
    };

    if (candidates.empty())
    {
        return reportDisconnected();
    }
    if (candidates.size() == 1)
    {
        return candidates[0];
    }

    if (candidates.size() % 2 == 0)
    {
        logDebug("Warning! Edge with uneven number of faces connecting it!(%i)\n", static_cast<int>(candidates.size() + 1));
        if (! has_disconnected_faces)
        {
            logWarning("Mesh has disconnected faces!\n");
            has_disconnected_faces = true;
        }
    }

    // Of several faces on one edge, the neighbour is the one reached first when
    // turning about the edge from the asking face.
    const Vec3f pa = toMillimetres(vertices[idx0].p);
    const Vec3f pb = toMillimetres(vertices[idx1].p);
    const Vec3f pc = toMillimetres(vertices[notFaceVertexIdx].p);
    const Vec3f edge = pb - pa;
    const Vec3f normal = crossProduct(pc - pa, edge);
    const float normal_length = length(normal);
    if (! (normal_length > 0.0f))
    {
        logDebug("Face %i has zero area!", notFaceIdx);
    }
    const float edge_length = length(edge);
    const Vec3f edge_unit = { edge.x / edge_length, edge.y / edge_length, edge.z / edge_length };

    double smallest_angle = 1000.0;
    int best = -1;
    for (const int candidate : candidates)
    {
        const MeshFace& face = faces[candidate];
        int other_vertex = -1;
        for (const int v : face.vertex_index)
        {
            if (v != idx0 && v != idx1)
            {
                other_vertex = v;
                break;
            }
        }
        const Vec3f pd = toMillimetres(vertices[other_vertex].p);
        const Vec3f candidate_normal = crossProduct(edge, pd - pa);
        double angle = std::atan2(static_cast<double>(dotProduct(edge_unit, crossProduct(normal, candidate_normal))),
                                  static_cast<double>(dotProduct(normal, candidate_normal)));
        if (angle < 0)
        {
            angle += 2 * M_PI;
        }
        if (angle == 0)
        {
            logDebug("Overlapping faces: face %i and face %i.\n", notFaceIdx, candidate);
            if (! has_overlapping_faces)
            {
                logWarning("Mesh has overlapping faces!\n");
                has_overlapping_faces = true;
            }
        }
        if (angle < smallest_angle)
        {
            smallest_angle = angle;
            best = candidate;
        }
    }
    if (best < 0)
    {
        return reportDisconnected(); // every angle was not a number
    }
    return best;
}

/*!
 * The same choice as the turn from the asking face to each candidate, made
 * once per edge: the faces are ordered by their angle about the edge (from
 * its lower-numbered end), and the neighbour is the next one in that order
 * from the asking face turned half a turn, forwards when the asking face runs
 * along the edge from its lower end, backwards otherwise. Equal angles go by
 * face order, as the turn keeps the first of equal candidates. Faces without
 * area turn by 0, so the first of them is chosen before any other.
 */
int Mesh::neighbourOnCrowdedEdge(int idx0, int idx1, int notFaceIdx, const std::vector<int>& on_edge)
{
    CrowdedEdges::Edge& edge = crowded_edges->edges[edgeKey(idx0, idx1)];
    const int low = std::min(idx0, idx1);
    const int high = std::max(idx0, idx1);
    const Vec3f low_point = toMillimetres(vertices[low].p);
    const Vec3f axis = toMillimetres(vertices[high].p) - low_point;
    const float axis_length = length(axis);
    const Vec3f axis_unit = { axis.x / axis_length, axis.y / axis_length, axis.z / axis_length };
    const auto normalOf = [&](int face_idx)
    {
        const MeshFace& face = faces[face_idx];
        int other_vertex = face.vertex_index[0];
        for (const int v : face.vertex_index)
        {
            if (v != idx0 && v != idx1)
            {
                other_vertex = v;
                break;
            }
        }
        return crossProduct(axis, toMillimetres(vertices[other_vertex].p) - low_point);
    };
    Vec3f reference{ 0.0f, 0.0f, 0.0f };
    const auto angleOf = [&](const Vec3f& normal)
    {
        double angle = std::atan2(static_cast<double>(dotProduct(axis_unit, crossProduct(reference, normal))), static_cast<double>(dotProduct(reference, normal)));
        return angle < 0 ? angle + 2 * M_PI : angle;
    };
    if (! edge.ordered)
    {
        edge.ordered = true;
        for (const int face_idx : on_edge)
        {
            const Vec3f normal = normalOf(face_idx);
            if (! (length(normal) > 0.0f))
            {
                edge.flat.push_back(face_idx);
            }
            else if (! (length(reference) > 0.0f))
            {
                reference = normal;
            }
        }
        edge.usable = axis_length > 0.0f && length(reference) > 0.0f;
        if (edge.usable)
        {
            for (const int face_idx : on_edge)
            {
                const Vec3f normal = normalOf(face_idx);
                if (length(normal) > 0.0f)
                {
                    edge.by_angle.emplace_back(angleOf(normal), face_idx);
                }
            }
            std::sort(edge.by_angle.begin(), edge.by_angle.end());
        }
    }
    else if (edge.usable)
    {
        for (const int face_idx : on_edge)
        {
            const Vec3f normal = normalOf(face_idx);
            if (length(normal) > 0.0f)
            {
                reference = normal;
                break;
            }
        }
    }

    const std::size_t candidate_count = on_edge.size() - 1;
    if (candidate_count % 2 == 0)
    {
        logDebug("Warning! Edge with uneven number of faces connecting it!(%i)\n", static_cast<int>(candidate_count + 1));
        if (! has_disconnected_faces)
        {
            logWarning("Mesh has disconnected faces!\n");
            has_disconnected_faces = true;
        }
    }
    const auto overlapping = [&](int candidate)
    {
        logDebug("Overlapping faces: face %i and face %i.\n", notFaceIdx, candidate);
        if (! has_overlapping_faces)
        {
            logWarning("Mesh has overlapping faces!\n");
            has_overlapping_faces = true;
        }
        return candidate;
    };
    const auto disconnected = [&]()
    {
        logDebug("Couldn't find face connected to face %i.\n", notFaceIdx);
        if (! has_disconnected_faces)
        {
            logWarning("Mesh has disconnected faces!\n");
            has_disconnected_faces = true;
        }
        return -1;
    };
    if (! edge.usable)
    {
        // No direction to turn about, or nothing to turn from: every turn is
        // not a number (a point-like edge) or 0 (only faces without area).
        if (! (axis_length > 0.0f))
        {
            return disconnected();
        }
        return overlapping(on_edge[0] != notFaceIdx ? on_edge[0] : on_edge[1]);
    }
    const Vec3f asking = normalOf(notFaceIdx);
    if (! (length(asking) > 0.0f))
    {
        logDebug("Face %i has zero area!", notFaceIdx);
        return overlapping(on_edge[0] != notFaceIdx ? on_edge[0] : on_edge[1]);
    }
    int first_flat = -1;
    for (const int face_idx : edge.flat)
    {
        if (face_idx != notFaceIdx)
        {
            first_flat = face_idx;
            break;
        }
    }
    double target = angleOf(asking) + M_PI;
    if (target >= 2 * M_PI)
    {
        target -= 2 * M_PI;
    }
    const std::vector<std::pair<double, int>>& order = edge.by_angle;
    const std::size_t count = order.size();
    int best = -1;
    double best_angle = 0.0;
    if (idx0 == low)
    {
        // Forwards: the first face at or after the target.
        std::size_t at = static_cast<std::size_t>(std::lower_bound(order.begin(), order.end(), std::make_pair(target, INT_MIN)) - order.begin());
        for (std::size_t step = 0; step < count; ++step, ++at)
        {
            const auto& [angle, face_idx] = order[at % count];
            if (face_idx != notFaceIdx)
            {
                best = face_idx;
                best_angle = angle >= target ? angle - target : angle + 2 * M_PI - target;
                break;
            }
        }
    }
    else
    {
        // Backwards: the last angle at or before the target, the first face of that angle.
        const std::size_t end = static_cast<std::size_t>(std::upper_bound(order.begin(), order.end(), std::make_pair(target, INT_MAX)) - order.begin());
        std::size_t last = (end + count - 1) % count; // always the last of its angle
        for (std::size_t visited = 0; visited < count && best < 0;)
        {
            std::size_t first = last;
            while (first > 0 && order[first - 1].first == order[last].first)
            {
                --first;
            }
            for (std::size_t i = first; i <= last; ++i)
            {
                if (order[i].second != notFaceIdx)
                {
                    best = order[i].second;
                    best_angle = order[i].first <= target ? target - order[i].first : target + 2 * M_PI - order[i].first;
                    break;
                }
            }
            visited += last - first + 1;
            last = (first + count - 1) % count;
        }
    }
    if (first_flat >= 0 && (best < 0 || best_angle != 0.0 || first_flat < best))
    {
        return overlapping(first_flat);
    }
    if (best < 0)
    {
        return disconnected();
    }
    if (best_angle == 0.0)
    {
        return overlapping(best);
    }
    return best;
}

} // namespace plyra
