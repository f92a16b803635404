/*
 * Exercises STL loading from the bytes on disk to the finished mesh. The tests write small text or
 * binary files into a temporary folder, or take models from the stl-models package, load them with
 * readStlFile, readStlAscii or loadModelFile, and compare micron positions, face counts and the
 * messages on stderr. Both file forms are built from the same millimetre triangles, so one solid
 * can go through both readers. Where messages matter, the capture has to start before the load and
 * be fetched after it. The folder is shared and outlives a single test, so a file is written anew
 * just before it is read.
 */
#include "testsupport/models.h"
#include "storage/load_model.h"
#include "storage/mesh.h"
#include "storage/mesh_group.h"
#include "testsupport/mesh_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace plyra;

namespace
{

namespace fs = std::filesystem;

const fs::path models_dir = PLYRA_STL_MODELS_DIR;

// Creates the folder but not the file, so the path may be free or still hold what an earlier run
// left. Tests that create a link or a FIFO there remove the old one first.
fs::path tempFile(const std::string& name)
{
    const fs::path dir = fs::path(testing::TempDir()) / "plyra_load_model_test";
    fs::create_directories(dir);
    return dir / name;
}

// Binary mode keeps line breaks and float bytes as given. The stream closes when the function
// returns, so the whole content is on disk before a reader opens it.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The text form of the given triangles (millimetres).
std::string asciiStl(const std::vector<std::array<float, 9>>& faces)
{
    std::string text = "solid test\n";
    for (const auto& f : faces)
    {
        text += " facet normal 0 0 1\n  outer loop\n";
        for (int c = 0; c < 3; ++c)
        {
            char line[128];
            // Nine significant digits are enough to get the same float back from its decimal text,
            // so the text form loses nothing against the binary one.
            std::snprintf(line, sizeof(line), "   vertex %.9g %.9g %.9g\n", f[c * 3], f[c * 3 + 1], f[c * 3 + 2]);
            text += line;
        }
        text += "  endloop\n endfacet\n";
    }
    return text + "endsolid test\n";
}

// Shifting takes the lowest byte first whatever the byte order of the host: 0x01020304 is written
// as 04 03 02 01.
void appendLittleEndian(std::string& bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// The binary form; reported_count replaces the real count when not negative.
std::string binaryStl(const std::vector<std::array<float, 9>>& faces, const std::string& header = "binary", int64_t reported_count = -1)
{
    std::string bytes = header;
    // Pads a shorter header with zero bytes and cuts a longer one, so the face count starts at
    // byte 80 and the first face at byte 84.
    bytes.resize(80, '\0');
    // A reported count of 5 with three faces gives a file whose head disagrees with its size; the
    // default of -1 writes the real number.
    appendLittleEndian(bytes, static_cast<uint32_t>(reported_count >= 0 ? reported_count : static_cast<int64_t>(faces.size())));
    for (const auto& f : faces)
    {
        for (int i = 0; i < 3; ++i)
        {
            appendLittleEndian(bytes, 0); // normal
        }
        for (const float v : f)
        {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof(bits));
            appendLittleEndian(bytes, bits);
        }
        // Two attribute bytes end the record: 12 for the normal, 36 for the corners and these 2
        // make 50 bytes per face.
        bytes.push_back('\0');
        bytes.push_back('\0');
    }
    return bytes;
}

// A closed solid: each edge is used by two faces that run along it in opposite directions, so
// loading it leaves no open edge to warn about.
const std::vector<std::array<float, 9>> tetrahedron = {
    std::array<float, 9>{ 0, 0, 0, 0, 10, 0, 10, 0, 0 },
    std::array<float, 9>{ 0, 0, 0, 10, 0, 0, 0, 0, 10 },
    std::array<float, 9>{ 0, 0, 0, 0, 0, 10, 0, 10, 0 },
    std::array<float, 9>{ 10, 0, 0, 0, 10, 0, 0, 0, 10 },
};

// Compares index by index, so both meshes need the same order of vertices and faces and not just
// the same shape. A failed size check leaves this helper before the loops could index past the
// shorter mesh, but the calling test goes on.
void expectSameMesh(const Mesh& a, const Mesh& b)
{
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    ASSERT_EQ(a.faces.size(), b.faces.size());
    for (size_t i = 0; i < a.vertices.size(); ++i)
    {
        EXPECT_EQ(a.vertices[i].p, b.vertices[i].p);
    }
    for (size_t i = 0; i < a.faces.size(); ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(a.faces[i].vertex_index[k], b.faces[i].vertex_index[k]);
            EXPECT_EQ(a.faces[i].connected_face_index[k], b.faces[i].connected_face_index[k]);
        }
    }
}

} // namespace

TEST(StlLoading, TextAndBinaryFormsOfOneSolidGiveIdenticalMeshes)
{
    const fs::path text = tempFile("tetra_text.stl");
    const fs::path binary = tempFile("tetra_binary.stl");
    writeFile(text, asciiStl(tetrahedron));
    writeFile(binary, binaryStl(tetrahedron));
    Mesh from_text;
    Mesh from_binary;
    ASSERT_TRUE(readStlFile(from_text, text.string(), Matrix3x3()));
    ASSERT_TRUE(readStlFile(from_binary, binary.string(), Matrix3x3()));
    EXPECT_EQ(from_text.faces.size(), 4u);
    expectSameMesh(from_text, from_binary);
    // The longest reach along each axis is 10 mm, which is 10000 microns.
    EXPECT_EQ(from_text.aabb.max, Point3(10000, 10000, 10000));
}

TEST(StlLoading, HalfAMicronRoundsAwayFromZero)
{
    struct Case
    {
        float millimetres;
        coord_t microns;
    };
    // 0.0005 mm is half a micron and must give 1, and its negative -1, where truncation would give
    // 0 for both. 1.2345 mm is 1234.5 microns and becomes 1235.
    for (const Case c : { Case{ 0.0005f, 1 }, Case{ -0.0005f, -1 }, Case{ 0.0004f, 0 }, Case{ -0.0004f, 0 }, Case{ 1.2345f, 1235 } })
    {
        const fs::path file = tempFile("round.stl");
        // The value under test is the x of the first corner, hence of vertex 0. The other two
        // corners lie 10 mm away, so no merging can hide it.
        writeFile(file, asciiStl({ std::array<float, 9>{ c.millimetres, 0, 0, 10, 0, 0, 0, 10, 0 } }));
        Mesh mesh;
        ASSERT_TRUE(readStlFile(mesh, file.string(), Matrix3x3()));
        ASSERT_EQ(mesh.vertices.size(), 3u);
        EXPECT_EQ(mesh.vertices[0].p.x, c.microns) << c.millimetres;
    }
}

TEST(StlLoading, TheMatrixTransformsBeforeTheConversionToMicrons)
{
    const fs::path file = tempFile("turned.stl");
    writeFile(file, binaryStl({ std::array<float, 9>{ 1, 0, 0, 0, 0, 0, 0, 0, 1 } }));
    Mesh mesh;
    // With the rows applied to a column, (1, 0, 0) turns into x = 0 and y = 1 mm, a quarter turn
    // about z. A transposed matrix would give y = -1000 instead.
    ASSERT_TRUE(readStlFile(mesh, file.string(), *parseMatrix3x3("[[0,-1,0],[1,0,0],[0,0,1]]")));
    EXPECT_EQ(mesh.vertices[0].p, Point3(0, 1000, 0));
}

// The text has no facet or loop lines: corners are taken from the vertex lines alone and grouped
// by three. The seventh starts a third group that never fills, so it adds no face.
TEST(StlLoading, SevenVertexLinesMakeTwoFaces)
{
    std::string text = "solid seven\n";
    const char* corners[] = { "0 0 0", "1 0 0", "0 1 0", "5 5 5", "6 5 5", "5 6 5", "9 9 9" };
    for (const char* corner : corners)
    {
        text += std::string("vertex ") + corner + "\n";
    }
    const fs::path file = tempFile("seven.stl");
    writeFile(file, text);
    Mesh mesh;
    ASSERT_TRUE(readStlAscii(mesh, file.string(), Matrix3x3()));
    EXPECT_EQ(mesh.faces.size(), 2u);
}

TEST(StlLoading, AnOverlongLineIsSkippedAndAnUnterminatedLastLineIsUsed)
{
    std::string text = "solid long\nvertex 0 0 0\n";
    // The 13 characters of text and 1100 spaces make 1113, past the limit of 1023. The numbers are
    // valid, so a reader that cut the line instead of skipping it would gain a corner.
    text += "vertex 5 5 5 " + std::string(1100, ' ') + "\n"; // too long to be a vertex line
    text += "vertex 1 0 0\nvertex 0 1 0\nvertex 7 7 7\nvertex 8 7 7\nvertex 7 8 7"; // no line break at the end
    const fs::path file = tempFile("long.stl");
    writeFile(file, text);
    Mesh mesh;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readStlFile(mesh, file.string(), Matrix3x3()));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(mesh.faces.size(), 2u);
    // Vertex 1 comes from the line after the skipped one; had the long line counted, it would be
    // (5000, 5000, 5000). Vertex 5 comes from the line without a break.
    EXPECT_EQ(mesh.vertices[1].p, Point3(1000, 0, 0));
    EXPECT_EQ(mesh.vertices[5].p, Point3(7000, 8000, 7000));
    EXPECT_NE(log.find("skipped 1 lines of 1024 or more characters"), std::string::npos) << log;
}

TEST(StlLoading, ALineOf1023CharactersIsStillRead)
{
    std::string line = "vertex 3 3 3";
    // Fills the 12 characters of text up to 1023, one below the length that is skipped. The line
    // holds the third corner, so losing it would leave no face at all.
    line += std::string(1023 - line.size(), ' ');
    const fs::path file = tempFile("just_short_enough.stl");
    writeFile(file, "solid x\nvertex 0 0 0\nvertex 1 0 0\n" + line + "\n");
    Mesh mesh;
    ASSERT_TRUE(readStlAscii(mesh, file.string(), Matrix3x3()));
    EXPECT_EQ(mesh.faces.size(), 1u);
}

TEST(StlLoading, ABinaryFaceCountThatDisagreesWithTheSizeWarnsAndLoadsWhatIsThere)
{
    const fs::path file = tempFile("miscounted.stl");
    std::vector<std::array<float, 9>> faces(tetrahedron.begin(), tetrahedron.begin() + 3);
    writeFile(file, binaryStl(faces, "binary", 5));
    Mesh mesh;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readStlFile(mesh, file.string(), Matrix3x3()));
    const std::string log = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, so this warning has to
    // be the first thing written, while others may follow it.
    EXPECT_EQ(log.rfind("[WARNING] Face count reported by file (5) is not equal to actual face count (3). File could be corrupt!\n", 0), 0u) << log;
    EXPECT_EQ(mesh.faces.size(), 3u);

    // A few stray bytes after as many faces as reported are padding; after
    // fewer faces than reported they show a file cut short (refused below).
    const fs::path padded = tempFile("padded.stl");
    // Five extra bytes are less than one 50 byte record, so the number of whole faces still equals
    // the reported 3.
    writeFile(padded, binaryStl(faces) + "12345");
    Mesh padded_mesh;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readStlFile(padded_mesh, padded.string(), Matrix3x3()));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("STL file"), std::string::npos);
    EXPECT_EQ(padded_mesh.faces.size(), 3u);
}

TEST(StlLoading, ABinaryFileWhoseHeaderStartsWithSolidIsReadAsBinary)
{
    // Even with a text keyword in the head: a size that fits the count exactly decides.
    for (const std::string header : { "solid but binary", "solid exported by tool\nfacet normal", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2 3\n" })
    {
        const fs::path file = tempFile("solid_header.stl");
        // The file takes 84 + 4 * 50 = 284 bytes, just what its count of 4 calls for. Going by the
        // leading word would send it to the text reader, which finds one vertex at most in these
        // headers.
        writeFile(file, binaryStl(tetrahedron, header));
        Mesh mesh;
        ASSERT_TRUE(readStlFile(mesh, file.string(), Matrix3x3())) << header;
        EXPECT_EQ(mesh.faces.size(), 4u) << header;
    }
}

TEST(StlLoading, CornersThatAreNotFiniteDropTheirFaceWithOneWarningNamingTheFile)
{
    const float nan = std::nanf("");
    std::vector<std::array<float, 9>> faces = tetrahedron;
    faces.push_back({ nan, 0, 0, 1, 1, 1, 2, 2, 2 });
    // This corner is finite as a float, but its 1e33 microns do not fit a 64-bit coordinate, so
    // the face has to go just like the one with nan.
    faces.push_back({ 1e30f, 0, 0, 1, 1, 1, 2, 2, 2 });
    const fs::path file = tempFile("not_finite.stl");
    writeFile(file, binaryStl(faces));
    Mesh mesh;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readStlFile(mesh, file.string(), Matrix3x3()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mesh.faces.size(), 4u);
    // Both bad faces are summed up in one message. The quote after the name shows that the path is
    // part of it.
    EXPECT_NE(log.find("not_finite.stl': dropped 2 faces"), std::string::npos) << log;
}

TEST(StlLoading, ShortEmptyOrMissingFilesFailWithAMessageNamingThem)
{
    struct Case
    {
        std::string name;
        std::string bytes;
    };
    // In turn: no bytes, only white space, a keyword cut off in the middle, 60 bytes where the
    // binary head alone needs 84, and text with no vertex line.
    const Case cases[] = {
        { "empty.stl", "" },
        { "blank.stl", "  \n\t " },
        { "tiny.stl", "  sol" },
        { "short_binary.stl", std::string(60, 'x') },
        { "faceless.stl", "solid empty\nendsolid empty\n" },
    };
    for (const Case& c : cases)
    {
        const fs::path file = tempFile(c.name);
        writeFile(file, c.bytes);
        Mesh mesh;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readStlFile(mesh, file.string(), Matrix3x3())) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.name), std::string::npos) << log;
    }
    Mesh mesh;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readStlFile(mesh, tempFile("does_not_exist.stl").string(), Matrix3x3()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("does_not_exist.stl"), std::string::npos);
}

TEST(StlLoading, ASpecialFileWhoseSizeReadsZeroFailsWithAMessageNamingIt)
{
    // A link to a device that delivers bytes without end but has no size.
    const fs::path link = tempFile("device.stl");
    // Creating the link throws if the path is taken, so a link left by an interrupted run has to
    // go first. This removes the link itself, not the device.
    fs::remove(link);
    fs::create_symlink("/dev/zero", link);
    Mesh mesh;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readStlFile(mesh, link.string(), Matrix3x3()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("device.stl"), std::string::npos) << log;
    // That warning compares the faces read with the reported count, so its absence shows that the
    // endless zeros were not taken for a binary model.
    EXPECT_EQ(log.find("actual face count"), std::string::npos) << log;
    EXPECT_TRUE(mesh.faces.empty());
    fs::remove(link);
}

TEST(LoadModelFile, AcceptsOnlyTheLowerAndUpperCaseExtension)
{
    MeshGroup group;
    const std::string bytes = asciiStl(tetrahedron);
    // The bytes are the same for every name, so the extension alone decides between loading and
    // refusal.
    for (const char* name : { "model.stl", "MODEL.STL" })
    {
        const fs::path file = tempFile(name);
        writeFile(file, bytes);
        EXPECT_TRUE(loadModelFile(group, file.string(), Matrix3x3(), nullptr)) << name;
    }
    for (const char* name : { "model.Stl", "model.stl.bak", "model" })
    {
        const fs::path file = tempFile(name);
        writeFile(file, bytes);
        EXPECT_FALSE(loadModelFile(group, file.string(), Matrix3x3(), nullptr)) << name;
    }
    // Only the two accepted names may add a mesh; a refused file leaves the group as it was.
    ASSERT_EQ(group.meshes.size(), 2u);
    EXPECT_EQ(group.meshes[0].getParent(), &group);
}

TEST(LoadModelFile, TheBunnyInMetresLoadsScaledByTheMatrixSetting)
{
    const fs::path bunny = models_dir / "objects" / "bunny.bin.stl";
    if (! fs::exists(bunny))
    {
        PLYRA_MISSING_MODELS() << "the stl-models package is not installed at " << models_dir;
    }
    // The box straight from the file's floats, in microns.
    std::ifstream in(bunny, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 84u);
    uint32_t count;
    std::memcpy(&count, bytes.data() + 80, 4);
    ASSERT_EQ(count, 69451u);
    // Starting with the limits swapped lets the first corner replace both, so no real position is
    // needed as a start value.
    Point3 expected_min(INT64_MAX, INT64_MAX, INT64_MAX);
    Point3 expected_max(INT64_MIN, INT64_MIN, INT64_MIN);
    for (uint32_t face = 0; face < count; ++face)
    {
        for (int corner = 0; corner < 3; ++corner)
        {
            float xyz[3];
            // The offset skips the head of 84 bytes, the earlier faces, the normal and the earlier
            // corners: corner 2 of face 1 starts at 84 + 50 + 12 + 24 = 170. Copying avoids
            // reading floats at unaligned addresses.
            std::memcpy(xyz, bytes.data() + 84 + 50 * face + 12 + 12 * corner, sizeof(xyz));
            coord_t microns[3];
            for (int axis = 0; axis < 3; ++axis)
            {
                // One factor of 1000 is the matrix set below, the other turns millimetres into
                // microns, so 0.05 becomes 50000. Widening to double first keeps the products from
                // being rounded to float, which matters as the boxes must match exactly.
                microns[axis] = static_cast<coord_t>(std::llround(static_cast<double>(xyz[axis]) * 1000.0 * 1000.0));
            }
            expected_min = Point3(std::min(expected_min.x, microns[0]), std::min(expected_min.y, microns[1]), std::min(expected_min.z, microns[2]));
            expected_max = Point3(std::max(expected_max.x, microns[0]), std::max(expected_max.y, microns[1]), std::max(expected_max.z, microns[2]));
        }
    }

    MeshGroup group;
    test::setNeutralSettings(group);
    group.setSetting("mesh_rotation_matrix", "[[1000,0,0],[0,1000,0],[0,0,1000]]");
    // The group is not finalized here, so no centring or mesh position moves the box away from the
    // one computed from the file.
    ASSERT_TRUE(loadModelFile(group, bunny.string(), getSettingAsMatrix3x3(group, "mesh_rotation_matrix"), nullptr));
    ASSERT_EQ(group.meshes.size(), 1u);
    const Mesh& mesh = group.meshes[0];
    EXPECT_EQ(mesh.faces.size(), 69451u);
    EXPECT_EQ(mesh.aabb.min, expected_min);
    EXPECT_EQ(mesh.aabb.max, expected_max);
    // About 15 cm wide once scaled from metres.
    EXPECT_GT(mesh.aabb.max.x - mesh.aabb.min.x, 100000);
    EXPECT_LT(mesh.aabb.max.x - mesh.aabb.min.x, 200000);
}

TEST(LoadModelFile, EveryPackagedModelLoadsOrFailsWithoutCrashing)
{
    if (! fs::exists(models_dir))
    {
        PLYRA_MISSING_MODELS() << "the stl-models package is not installed at " << models_dir;
    }
    // What each damaged or unusual file gives: loaded, and then how many faces.
    struct Expectation
    {
        const char* file;
        bool loads;
        size_t faces;
    };
    const Expectation expectations[] = {
        { "broken/empty.stl", false, 0 },
        { "broken/wrongHeader.bin.stl", true, 12 },
        { "broken/incorrectFaceCounter.bin.stl", true, 4 },
        { "broken/missingFace.ascii.stl", true, 3 },
        { "broken/singleFace.ascii.stl", true, 1 },
        { "misc/faceless.ascii.stl", false, 0 },
        { "polytopes/tetrahedron.bin.stl", true, 4 },
        { "polytopes/tetrahedronMinusZero.bin.stl", true, 4 },
        { "polytopes/cube.ascii.stl", true, 12 },
    };
    MeshGroup group;
    for (const Expectation& e : expectations)
    {
        testing::internal::CaptureStderr();
        const bool loaded = loadModelFile(group, (models_dir / e.file).string(), Matrix3x3(), nullptr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, e.loads) << e.file;
        // The last mesh of the group is the one just loaded only if the load succeeded; after an
        // unexpected refusal it would be an earlier model, or none.
        if (loaded && e.loads)
        {
            EXPECT_EQ(group.meshes.back().faces.size(), e.faces) << e.file;
        }
    }
    // Every file of the package, whatever it holds: a result, no crash, no hang.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(models_dir))
    {
        if (entry.path().extension() != ".stl")
        {
            continue;
        }
        // A fresh mesh for each file, outside the group, frees its memory before the next model is
        // read.
        Mesh mesh;
        testing::internal::CaptureStderr();
        const bool read = readStlFile(mesh, entry.path().string(), Matrix3x3());
        const std::string log = testing::internal::GetCapturedStderr();
        if (! read)
        {
            // A refusal is fine for any file here, but it must say which file was refused.
            EXPECT_NE(log.find(entry.path().filename().string()), std::string::npos) << entry.path();
        }
    }
}

// Text keywords in any letter case; a text file that gives no face is refused
// as the damaged text it is, never read again as binary.
TEST(StlLoading, UpperCaseTextLoadsAndAFacelessTextIsRefusedAsText)
{
    std::string upper = asciiStl(tetrahedron);
    for (char& c : upper)
    {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const fs::path upper_file = tempFile("upper.stl");
    writeFile(upper_file, upper);
    Mesh mesh;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(readStlFile(mesh, upper_file.string(), Matrix3x3()));
    // A closed solid read without trouble writes nothing, so changing the case must not cause even
    // a warning.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const fs::path lower_file = tempFile("lower.stl");
    writeFile(lower_file, asciiStl(tetrahedron));
    Mesh lower;
    ASSERT_TRUE(readStlFile(lower, lower_file.string(), Matrix3x3()));
    ASSERT_EQ(lower.faces.size(), 4u);
    EXPECT_EQ(mesh.faces.size(), lower.faces.size());
    EXPECT_EQ(mesh.aabb.min, lower.aabb.min);
    EXPECT_EQ(mesh.aabb.max, lower.aabb.max);

    struct Case
    {
        std::string name;
        std::string text;
        std::string message;
    };
    // This text and the next two have complete vertex lines but no face to keep: corners that are
    // not numbers, corners beyond the coordinate range, and three equal corners. They must get
    // another message than a text in which no vertex could be read.
    const std::string nan_face = "solid x\n facet normal 0 0 1\n  outer loop\n   vertex nan 0 0\n   vertex 1 nan 0\n   vertex 0 1 nan\n  endloop\n endfacet\nendsolid x\n";
    const std::string huge_face = "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 1e30 0 0\n   vertex 0 1e30 0\n   vertex 0 0 1e30\n  endloop\n endfacet\nendsolid x\n";
    const std::string collapsed_face = "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 1 1 1\n   vertex 1 1 1\n   vertex 1 1 1\n  endloop\n endfacet\nendsolid x\n";
    // Text long enough that its size could pass for a binary file's.
    std::string unreadable = "SOLID X\n";
    // Each round adds 77 characters, so the text reaches about 30800 bytes, far more than a binary
    // head and one face. Its vertex lines hold words instead of numbers and so count as no vertex.
    for (int i = 0; i < 400; ++i)
    {
        unreadable += " FACET NORMAL 0 0 1\n  OUTER LOOP\n   VERTEX ONE TWO THREE\n  ENDLOOP\n ENDFACET\n";
    }
    const Case cases[] = {
        { "faceless_text.stl", "solid empty\nendsolid empty\n", "without a single vertex" },
        { "nan_text.stl", nan_face, "vertex lines make no usable face" },
        { "huge_text.stl", huge_face, "vertex lines make no usable face" },
        { "collapsed_text.stl", collapsed_face, "vertex lines make no usable face" },
        { "unreadable_text.stl", unreadable, "without a single vertex" },
    };
    for (const Case& c : cases)
    {
        const fs::path file = tempFile(c.name);
        writeFile(file, c.text);
        Mesh refused;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readStlFile(refused, file.string(), Matrix3x3())) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.name + "' is a text STL"), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // A second attempt as binary would show up by this word. The message contains the path, so
        // the file names in the cases must not contain it either.
        EXPECT_EQ(log.find("binary"), std::string::npos) << log;
        EXPECT_TRUE(refused.faces.empty());
    }
}

// What is not a regular file is refused by its kind before any open that
// could wait: a FIFO without a writer would block for ever.
TEST(StlLoading, AFifoOrADirectoryIsRefusedByItsKindWithoutWaiting)
{
    const fs::path fifo = tempFile("fifo.stl");
    fs::remove(fifo);
    // mkfifo fails if the path exists, which is why the old one is removed above.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = tempFile("folder.stl");
    fs::create_directories(folder);
    const fs::path binary_cut = tempFile("cut.stl");
    // The head and 20 of the 50 bytes of the only face, so not one record is whole.
    writeFile(binary_cut, binaryStl({ tetrahedron[0] }).substr(0, 84 + 20));
    const fs::path binary_partial = tempFile("partial.stl");
    // 84 + 2 * 50 + 20 = 204 bytes: two whole faces and the start of a third, out of four
    // reported. The message counts records from 1, so it names record 3. Whole faces before the
    // cut do not save the file.
    writeFile(binary_partial, binaryStl(tetrahedron).substr(0, 84 + 2 * 50 + 20));
    const std::pair<fs::path, std::string> cases[] = {
        { fifo, "is not a regular file" },
        { folder, "is a directory" },
        { binary_cut, "holds no complete face" },
        { binary_partial, "is cut short: it ends 20 bytes into face record 3, where the file reports 4 faces" },
    };
    for (const auto& [path, message] : cases)
    {
        Mesh mesh;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readStlFile(mesh, path.string(), Matrix3x3())) << path;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(path.filename().string() + "' " + message), std::string::npos) << log;
    }
    // Takes the FIFO away so that nothing that later opens files in this folder waits on it.
    fs::remove(fifo);
}
