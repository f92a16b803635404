// Fuzz harness: STL files, text and binary, through the reader that
// plyraengine uses for its -l option (face count from the size, vertex
// merging, neighbour search).
#include "harness_file.h"
#include "geometry/matrix3x3.h"
#include "storage/load_model.h"
#include "storage/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = plyra::fuzz::writeInput("model.stl", data, size);
    plyra::Mesh mesh;
    plyra::readStlFile(mesh, path, plyra::Matrix3x3());
    return 0;
}
