#include "storage/load_model.h"

#include "storage/extruder_train.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "utils/logoutput.h"
#include "utils/regular_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace
{

using StlBuffer = __gnu_cxx::stdio_filebuf<char>;

/*!
 * Opens an STL file for reading, once. What the name is comes from stat()
 * before any open: opening a FIFO blocks until a writer comes, and a device
 * or a FIFO has no size to count faces by. The open itself does not block
 * (O_NONBLOCK) and what was opened is checked again, so a name that changes
 * kind in between is refused as well. Null (after an error line) when the
 * file is not a regular file that can be read.
 */
std::unique_ptr<StlBuffer> openStlFile(const std::string& file_name, std::streamoff& size)
{
    struct stat status;
    if (::stat(file_name.c_str(), &status) != 0)
    {
        logError("Cannot open STL file '%s': %s.\n", file_name.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(status.st_mode))
    {
        logError("STL file '%s' is a directory, not a model file.\n", file_name.c_str());
        return nullptr;
    }
    if (! S_ISREG(status.st_mode))
    {
        logError("STL file '%s' is not a regular file (a pipe, a device or a socket); a model is read from a file.\n", file_name.c_str());
        return nullptr;
    }
    off_t opened_size = 0;
    const int fd = openRegularFile(file_name, &opened_size);
    if (fd < 0)
    {
        if (errno == EINVAL)
        {
            logError("STL file '%s' is not a regular file (a pipe, a device or a socket); a model is read from a file.\n", file_name.c_str());
        }
        else
        {
            logError("Cannot open STL file '%s': %s.\n", file_name.c_str(), std::strerror(errno));
        }
        return nullptr;
    }
    size = static_cast<std::streamoff>(opened_size);
    return std::make_unique<StlBuffer>(fd, std::ios::in | std::ios::binary, static_cast<std::size_t>(BUFSIZ) * 16);
}

//! What the text reader met besides faces, so that a text without faces is told from a binary file.
struct TextScan
{
    size_t vertex_lines = 0; //!< lines that gave a vertex's three numbers
    bool keywords = false; //!< a line that starts with a keyword of the text form
    bool control_bytes = false; //!< bytes that no text holds (as the floats of a binary file do)
};

bool startsWithKeyword(const std::string& lower_line)
{
    const size_t begin = lower_line.find_first_not_of(" \t\f\v");
    if (begin == std::string::npos)
    {
        return false;
    }
    for (const char* keyword : { "facet", "outer", "vertex", "endloop", "endfacet", "endsolid" })
    {
        const size_t length = std::strlen(keyword);
        if (lower_line.compare(begin, length, keyword) == 0
            && (begin + length == lower_line.size() || std::isspace(static_cast<unsigned char>(lower_line[begin + length]))))
        {
            return true;
        }
    }
    return false;
}

//! The text form from the start of the stream: every three vertex lines make one face; keywords in any letter case.
void readAsciiFrom(Mesh& mesh, std::istream& file, const std::string& file_name, const Matrix3x3& matrix, TextScan& scan)
{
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
            // Keywords in any letter case; numbers read the same either way ("1E3", "NAN").
            for (char& c : line)
            {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (startsWithKeyword(line))
            {
                scan.keywords = true;
            }
            float x, y, z;
            if (std::sscanf(line.c_str(), " vertex %f %f %f", &x, &y, &z) != 3)
            {
                return;
            }
            ++scan.vertex_lines;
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
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x09 || (byte > 0x0d && byte < 0x20) || byte == 0x7f)
            {
                scan.control_bytes = true;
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
}

//! The binary form from the start of the stream; the face count comes from the file's size.
bool readBinaryFrom(Mesh& mesh, std::istream& file, std::streamoff file_size, const std::string& file_name, const Matrix3x3& matrix)
{
    unsigned char head[binary_header_size + 4];
    if (file_size < static_cast<std::streamoff>(sizeof(head)) || ! file.read(reinterpret_cast<char*>(head), sizeof(head)))
    {
        logError("STL file '%s' is too short to be a binary STL file (%lld bytes).\n", file_name.c_str(), static_cast<long long>(std::max<std::streamoff>(file_size, 0)));
        return false;
    }
    const uint32_t reported_face_count = readLittleEndian32(head + binary_header_size);
    const uint64_t face_count = static_cast<uint64_t>(file_size - static_cast<std::streamoff>(sizeof(head))) / binary_face_size;
    if (face_count == 0)
    {
        // Nothing to slice: said here, not later as a model too small to print.
        logError("STL file '%s' holds no complete face (%lld bytes, where the file reports %u faces of %zu bytes after its %zu-byte head): it is cut short or empty.\n", file_name.c_str(),
                 static_cast<long long>(file_size), reported_face_count, binary_face_size, sizeof(head));
        return false;
    }
    const uint64_t trailing_bytes = static_cast<uint64_t>(file_size - static_cast<std::streamoff>(sizeof(head))) % binary_face_size;
    if (trailing_bytes != 0 && reported_face_count > face_count)
    {
        // Cut inside a face record that the count says is there: the file was
        // not written to its end, and what is there would slice as a part of
        // the model without a word. (Bytes after as many records as the count
        // says are padding.)
        logError("STL file '%s' is cut short: it ends %llu bytes into face record %llu, where the file reports %u faces.\n", file_name.c_str(),
                 static_cast<unsigned long long>(trailing_bytes), static_cast<unsigned long long>(face_count + 1), reported_face_count);
        return false;
    }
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

//! Whether a file's size and its reported face count agree, as a binary file's do.
bool sizeFitsReportedCount(std::istream& file, std::streamoff file_size)
{
    unsigned char head[binary_header_size + 4];
    file.clear();
    if (file_size < static_cast<std::streamoff>(sizeof(head)) || ! file.seekg(0) || ! file.read(reinterpret_cast<char*>(head), sizeof(head)))
    {
        return false;
    }
    const uint64_t reported = readLittleEndian32(head + binary_header_size);
    return reported > 0 && static_cast<uint64_t>(file_size) == sizeof(head) + reported * binary_face_size;
}

bool rewind(std::istream& file)
{
    file.clear();
    return static_cast<bool>(file.seekg(0));
}

} // namespace

bool readStlAscii(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix)
{
    std::streamoff size = 0;
    const std::unique_ptr<StlBuffer> buffer = openStlFile(file_name, size);
    if (! buffer)
    {
        return false;
    }
    std::istream file(buffer.get());
    TextScan scan;
    readAsciiFrom(mesh, file, file_name, matrix, scan);
    return true;
}

bool readStlBinary(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix)
{
    std::streamoff size = 0;
    const std::unique_ptr<StlBuffer> buffer = openStlFile(file_name, size);
    if (! buffer)
    {
        return false;
    }
    std::istream file(buffer.get());
    return readBinaryFrom(mesh, file, size, file_name, matrix);
}

bool readStlFile(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix)
{
    std::streamoff size = 0;
    const std::unique_ptr<StlBuffer> buffer = openStlFile(file_name, size);
    if (! buffer)
    {
        return false;
    }
    std::istream file(buffer.get());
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
    // A size that fits the reported face count exactly marks a binary file
    // whatever its head says: for text, those four bytes would count
    // hundreds of millions of faces, gigabytes that no text file of that
    // size can hold.
    if (is_text && sizeFitsReportedCount(file, size))
    {
        is_text = false;
    }
    if (is_text)
    {
        if (! rewind(file))
        {
            logError("Cannot read STL file '%s'.\n", file_name.c_str());
            return false;
        }
        TextScan scan;
        readAsciiFrom(mesh, file, file_name, matrix, scan);
        if (! mesh.faces.empty())
        {
            return true;
        }
        // A binary file may have a head that starts with "solid"; it shows
        // bytes that no text holds or a size that fits its face count. A text
        // file that gave no face is damaged: read as binary, its characters
        // would make thousands of faces of nonsense.
        const bool binary = ! scan.keywords && (scan.control_bytes || sizeFitsReportedCount(file, size));
        if (! binary)
        {
            if (scan.vertex_lines == 0)
            {
                logError("STL file '%s' is a text STL (it starts with \"solid\") without a single vertex: it holds no faces.\n", file_name.c_str());
            }
            else
            {
                logError("STL file '%s' is a text STL whose %zu vertex lines make no usable face (corners that are not finite numbers, lie beyond the printable range or "
                         "coincide, or fewer than three): it is damaged.\n",
                         file_name.c_str(), scan.vertex_lines);
            }
            mesh.clear();
            return false;
        }
        mesh.clear();
    }
    if (! rewind(file))
    {
        logError("Cannot read STL file '%s'.\n", file_name.c_str());
        return false;
    }
    return readBinaryFrom(mesh, file, size, file_name, matrix);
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
    mesh.name = file_name;
    meshgroup.meshes.push_back(std::move(mesh));

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log("loading '%s' took %.3f seconds\n", file_name.c_str(), seconds);
    return true;
}

} // namespace plyra
