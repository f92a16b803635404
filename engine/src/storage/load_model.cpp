#include "storage/load_model.h"

#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "utils/logoutput.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plyra
{

namespace
{
// Lines of the text form are read into a buffer of this size; a longer line
// cannot be a vertex line and is skipped.
constexpr size_t max_stl_line_length = 1024;

constexpr size_t binary_header_size = 80;
constexpr size_t binary_face_size = 50;

/*!
 * Counts the faces a reader drops because a corner cannot be turned into
 * microns, and warns once per file at the end.
 */
class FaceSink
{
public:
    FaceSink(Mesh& mesh, const Matrix3x3& matrix, const std::string& file_name)
        : mesh(mesh)
        , matrix(matrix)
        , file_name(file_name)
    {
    }

    ~FaceSink()
    {
        if (dropped_faces > 0)
        {
            logWarning("STL file '%s': dropped %zu faces whose corners are not finite numbers or lie beyond the printable range.\n", file_name.c_str(), dropped_faces);
        }
    }

    //! Corners in millimetres as the file holds them (32-bit floats).
    void addFace(const float corners[9])
    {
        Point3 points[3];
        for (int corner = 0; corner < 3; ++corner)
        {
            double transformed[3];
            matrix.apply(corners[corner * 3], corners[corner * 3 + 1], corners[corner * 3 + 2], transformed);
            coord_t microns[3];
            for (int axis = 0; axis < 3; ++axis)
            {
                const std::optional<coord_t> converted = meshCoordinateToMicrons(transformed[axis] * 1000.0);
                if (! converted)
                {
                    ++dropped_faces;
                    return;
                }
                microns[axis] = *converted;
            }
            points[corner] = Point3(microns[0], microns[1], microns[2]);
        }
        mesh.addFace(points[0], points[1], points[2]);
    }

private:
    Mesh& mesh;
    const Matrix3x3& matrix;
    const std::string& file_name;
    size_t dropped_faces = 0;
};

uint32_t readLittleEndian32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) | (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

float readLittleEndianFloat(const unsigned char* bytes)
{
    const uint32_t bits = readLittleEndian32(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
} // namespace

bool readStlAscii(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix)
{
    std::ifstream file(file_name);
    if (! file)
    {
        logError("Cannot open STL file '%s'.\n", file_name.c_str());
        return false;
    }

    size_t overlong_lines = 0;
    {
        FaceSink sink(mesh, matrix, file_name);
        float corners[9];
        int corner_count = 0;
        std::string line;
        bool overlong = false;

        const auto handleLine = [&]()
        {
            if (overlong)
            {
                ++overlong_lines;
                return;
            }
            float x, y, z;
            if (std::sscanf(line.c_str(), " vertex %f %f %f", &x, &y, &z) != 3)
            {
                return;
            }
            corners[corner_count * 3] = x;
            corners[corner_count * 3 + 1] = y;
            corners[corner_count * 3 + 2] = z;
            if (++corner_count == 3)
            {
                sink.addFace(corners);
                corner_count = 0;
            }
        };

        std::istreambuf_iterator<char> it(file);
        const std::istreambuf_iterator<char> end;
        for (; it != end; ++it)
        {
            const char c = *it;
            if (c == '\n' || c == '\r')
            {
                handleLine();
                line.clear();
                overlong = false;
                continue;
            }
            if (overlong)
            {
                continue;
            }
            if (line.size() + 1 >= max_stl_line_length)
            {
                overlong = true; // the rest of this line is skipped
                continue;
            }
            line.push_back(c);
        }
        if (! line.empty() || overlong)
        {
            handleLine(); // a last line without a line break counts as well
        }
        // One or two corners left over make no face.
    }
    mesh.finish();
    if (overlong_lines > 0 && ! mesh.faces.empty())
    {
        logWarning("STL file '%s': skipped %zu lines of %zu or more characters.\n", file_name.c_str(), overlong_lines, max_stl_line_length);
    }
    return true;
}

bool readStlBinary(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix)
{
    std::ifstream file(file_name, std::ios::binary);
    if (! file)
    {
        logError("Cannot open STL file '%s'.\n", file_name.c_str());
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff file_size = file.tellg();
    file.seekg(0, std::ios::beg);

    unsigned char head[binary_header_size + 4];
    // A special file (a device, a FIFO) reads as size 0 or fails to tell its
    // size, however much it delivers: the face count comes from the size, so
    // such a file is refused like one shorter than its head.
    if (file_size < static_cast<std::streamoff>(sizeof(head)) || ! file.read(reinterpret_cast<char*>(head), sizeof(head)))
    {
        logError("STL file '%s' is too short to be a binary STL file (%lld bytes).\n", file_name.c_str(), static_cast<long long>(std::max<std::streamoff>(file_size, 0)));
        return false;
    }
    const uint32_t reported_face_count = readLittleEndian32(head + binary_header_size);
    const uint64_t face_count = static_cast<uint64_t>(file_size - static_cast<std::streamoff>(sizeof(head))) / binary_face_size;
    if (reported_face_count != face_count)
    {
        logWarning("Face count reported by file (%s) is not equal to actual face count (%s). File could be corrupt!\n", std::to_string(reported_face_count).c_str(), std::to_string(face_count).c_str());
    }

    mesh.faces.reserve(face_count);
    mesh.vertices.reserve(face_count);
    {
        FaceSink sink(mesh, matrix, file_name);
        unsigned char record[binary_face_size];
        for (uint64_t face = 0; face < face_count; ++face)
        {
            if (! file.read(reinterpret_cast<char*>(record), sizeof(record)))
            {
                logError("STL file '%s' could not be read at face %llu.\n", file_name.c_str(), static_cast<unsigned long long>(face));
                return false;
            }
            float corners[9];
            for (int i = 0; i < 9; ++i)
            {
                corners[i] = readLittleEndianFloat(record + 12 + 4 * i); // after the unused normal
            }
            sink.addFace(corners);
        }
    }
    mesh.finish();
    return true;
}

bool readStlFile(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix)
{
    {
        std::ifstream file(file_name, std::ios::binary);
        if (! file)
        {
            logError("Cannot open STL file '%s'.\n", file_name.c_str());
            return false;
        }
        int c;
        do
        {
            c = file.get();
        } while (c != EOF && std::isspace(c));
        if (c == EOF)
        {
            logError("STL file '%s' is empty.\n", file_name.c_str());
            return false;
        }
        char start[5];
        start[0] = static_cast<char>(c);
        if (! file.read(start + 1, 4))
        {
            logError("STL file '%s' is too short to hold a model.\n", file_name.c_str());
            return false;
        }
        bool is_text = true;
        for (int i = 0; i < 5; ++i)
        {
            if (std::tolower(static_cast<unsigned char>(start[i])) != "solid"[i])
            {
                is_text = false;
            }
        }
        if (is_text)
        {
            file.close();
            if (! readStlAscii(mesh, file_name, matrix))
            {
                return false;
            }
            if (! mesh.faces.empty())
            {
                return true;
            }
            // Either a text file without a single face or a binary file whose
            // header happens to start with "solid": try it as binary.
            mesh.clear();
        }
    }
    return readStlBinary(mesh, file_name, matrix);
}

bool loadModelFile(MeshGroup& meshgroup, const std::string& file_name, const Matrix3x3& matrix, ExtruderTrain* extruder_train)
{
    const auto start = std::chrono::steady_clock::now();

    const size_t dot = file_name.rfind('.');
    if (dot == std::string::npos)
    {
        return false;
    }
    const std::string extension = file_name.substr(dot);
    if (extension != ".stl" && extension != ".STL")
    {
        return false;
    }

    SettingsBaseVirtual* parent = extruder_train ? static_cast<SettingsBaseVirtual*>(extruder_train) : static_cast<SettingsBaseVirtual*>(&meshgroup);
    Mesh mesh(parent);
    if (! readStlFile(mesh, file_name, matrix))
    {
        return false;
    }
    mesh.mesh_idx = static_cast<int>(meshgroup.meshes.size()); // how messages name it
    meshgroup.meshes.push_back(std::move(mesh));

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log("loading '%s' took %.3f seconds\n", file_name.c_str(), seconds);
    return true;
}

} // namespace plyra
