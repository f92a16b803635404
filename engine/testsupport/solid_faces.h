// Triangles of simple solids in the form the library's Slice takes them: nine
// floats a face (three corners, millimetres), wound outward.
#ifndef PLYRA_TESTSUPPORT_SOLID_FACES_H
#define PLYRA_TESTSUPPORT_SOLID_FACES_H

#include <array>
#include <vector>

namespace plyra::test
{

/*!
 * The twelve triangles of a solid of eight corners: the bottom four
 * (z low, counter-clockwise seen from above) then the top four above them.
 * Appended to `faces`.
 */
inline void appendHexahedronFaces(const std::array<std::array<float, 3>, 8>& corners, std::vector<std::array<float, 9>>& faces)
{
    static constexpr int quads[6][4] = { { 0, 3, 2, 1 }, { 4, 5, 6, 7 }, { 0, 1, 5, 4 }, { 1, 2, 6, 5 }, { 2, 3, 7, 6 }, { 3, 0, 4, 7 } };
    for (const auto& q : quads)
    {
        for (const auto& tri : { std::array<int, 3>{ q[0], q[1], q[2] }, std::array<int, 3>{ q[0], q[2], q[3] } })
        {
            std::array<float, 9> face{};
            for (int corner = 0; corner < 3; ++corner)
            {
                for (int axis = 0; axis < 3; ++axis)
                {
                    face[static_cast<std::size_t>(corner * 3 + axis)] = corners[static_cast<std::size_t>(tri[static_cast<std::size_t>(corner)])][static_cast<std::size_t>(axis)];
                }
            }
            faces.push_back(face);
        }
    }
}

//! The twelve triangles of an axis-aligned box, appended to `faces`.
inline void appendBoxFaces(float x0, float y0, float z0, float x1, float y1, float z1, std::vector<std::array<float, 9>>& faces)
{
    appendHexahedronFaces({ { { x0, y0, z0 }, { x1, y0, z0 }, { x1, y1, z0 }, { x0, y1, z0 }, { x0, y0, z1 }, { x1, y0, z1 }, { x1, y1, z1 }, { x0, y1, z1 } } }, faces);
}

} // namespace plyra::test

#endif
