// Mesh, MeshVertex and MeshFace: the triangle mesh of one model, with merged
// corners and the neighbour of every face edge.
#pragma once

#include "settings/settings_base.h"
#include "geometry/aabb3d.h"
#include "geometry/point3.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plyra
{

//! One corner shared by faces; connected_faces lists every face that uses it.
class MeshVertex
{
public:
    explicit MeshVertex(Point3 p)
        : p(p)
    {
        connected_faces.reserve(8);
    }

    Point3 p; //!< microns
    std::vector<uint32_t> connected_faces;
};

/*!
 * A triangle. connected_face_index[k] is the face on the other side of the
 * edge from vertex k to vertex (k + 1) % 3, or -1 when there is none.
 */
class MeshFace
{
public:
    int vertex_index[3] = { -1, -1, -1 };
    int connected_face_index[3] = { -1, -1, -1 };
};

/*!
 * The vertices of each 30-micron cell, in the order they were added: an
 * open-addressing table from cell key to the first and last vertex of the
 * cell, and per vertex the next one of its cell. A model of a million corners
 * needs two arrays, not a million small lists.
 */
class VertexCellIndex
{
public:
    static constexpr uint32_t none = UINT32_MAX;

    //! The first vertex of the cell, or none.
    uint32_t first(uint32_t key) const
    {
        const Slot* slot = find(key);
        return slot != nullptr ? slot->head : none;
    }
    //! The vertex after \p vertex_idx in its cell, or none.
    uint32_t next(uint32_t vertex_idx) const
    {
        return vertex_idx < next_in_cell.size() ? next_in_cell[vertex_idx] : none;
    }
    //! Puts the vertex last in the cell.
    void add(uint32_t key, uint32_t vertex_idx);
    bool empty() const
    {
        return used == 0;
    }
    //! Forgets every cell and frees the memory.
    void clear();
    void swap(VertexCellIndex& other) noexcept
    {
        slots.swap(other.slots);
        next_in_cell.swap(other.next_in_cell);
        std::swap(used, other.used);
    }

private:
    struct Slot
    {
        uint32_t key = 0;
        uint32_t head = none; //!< none: the slot is free
        uint32_t tail = none;
    };
    std::vector<Slot> slots; //!< a power of two long, at most half in use
    std::vector<uint32_t> next_in_cell;
    std::size_t used = 0;

    static std::size_t home(uint32_t key, std::size_t mask)
    {
        return static_cast<std::size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    const Slot* find(uint32_t key) const;
    void grow();
};

/*!
 * The triangles of one model in microns. Corners that lie within 30 microns
 * of each other in the same 30-micron cell are merged into one vertex while
 * faces are added; Mesh::finish then finds the neighbour across every edge.
 *
 * The settings are the model's own (per-object settings and mesh kind flags);
 * its scope names the model. A mesh is moved, never copied, while slicing.
 */
class Mesh : public SettingsBase
{
public:
    //! Cell key -> indices of the vertices in that cell; emptied by finish().
    VertexCellIndex vertex_hash_map;
    AABB3D aabb; //!< box of all vertices
    int mesh_idx = 0; //!< index in the group's meshes (set by the model collection)
    std::string name; //!< the file the model was read from, when it came from one; empty otherwise
    float size_compensation_centre[3] = { 0.0f, 0.0f, 0.0f }; //!< millimetres
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    bool has_disconnected_faces = false; //!< some edge had no neighbour or an odd number of them
    bool has_overlapping_faces = false; //!< two faces on one edge lie on each other

    //! An empty mesh; its settings are asked of parent when it has no host.
    explicit Mesh(SettingsBaseVirtual* parent = nullptr);
    Mesh(Mesh&& other) noexcept;
    ~Mesh() override;
    Mesh& operator=(Mesh&& other) = delete;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    /*!
     * Adds the triangle v0, v1, v2 (microns). Each corner is merged with a
     * nearby vertex or becomes a new one; a triangle whose corners merge into
     * fewer than three vertices is dropped.
     */
    void addFace(const Point3& v0, const Point3& v1, const Point3& v2);

    //! After the last face: drops the vertex index and links every face to its neighbours.
    void finish();

    //! Empties faces, vertices, the vertex index and the box (the settings stay).
    void clear();

    /*!
     * Grows the box by offset (microns, negative shrinks) in X and Y only; a
     * box whose minimum passes its maximum becomes the empty box.
     */
    void expandXY(int offset);

    //! The index of the vertex at p, merging with one close by in the same cell.
    int findIndexOfVertex(const Point3& p);

    /*!
     * The face other than notFaceIdx that shares the edge (idx0, idx1); when
     * several do, the one that makes the smallest angle with the asking face
     * (whose third vertex is notFaceVertexIdx). -1 when there is none.
     */
    int getFaceIdxWithPoints(int idx0, int idx1, int notFaceIdx, int notFaceVertexIdx);

private:
    struct CrowdedEdges;
    /*!
     * The faces of the edges between two corners that both have many faces,
     * found in one pass over the faces when first needed and kept while
     * finish() runs: an edge shared by thousands of faces (a book of
     * triangles) would otherwise have every face walk every other.
     */
    std::unique_ptr<CrowdedEdges> crowded_edges;

    //! The neighbour across an edge of many faces, by their order about the edge.
    int neighbourOnCrowdedEdge(int idx0, int idx1, int notFaceIdx, const std::vector<int>& candidates);
};

/*!
 * How messages name a model: "Mesh <index>", then its file or the host's
 * model id in brackets when it has one ("Mesh 1 (b.stl)", "Mesh 0 (model 7)").
 */
std::string meshLabel(const Mesh& mesh);

/*!
 * A model coordinate already scaled to microns (a double), rounded half away
 * from zero to whole microns. Nothing when it is not finite or lies beyond
 * the 32-bit range (about 2 km) in which mesh boxes are kept: such a corner
 * cannot be sliced, and converting it would be undefined.
 */
std::optional<coord_t> meshCoordinateToMicrons(double microns);

} // namespace plyra
