// Loading models from STL files (text and binary) into meshes.
#pragma once

#include "geometry/matrix3x3.h"

#include <string>

namespace plyra
{

class ExtruderTrain;
class Mesh;
class MeshGroup;

/*!
 * Loads the STL file file_name, transformed by matrix (millimetres in, then
 * microns), into a new mesh appended to the group's meshes. The mesh's
 * settings parent is the extruder train when one is given, else the group.
 * False, with the group unchanged, when the name does not end in exactly
 * ".stl" or ".STL" or the file cannot be read.
 */
bool loadModelFile(MeshGroup& meshgroup, const std::string& file_name, const Matrix3x3& matrix, ExtruderTrain* extruder_train);

/*!
 * Reads file_name into mesh, choosing the text reader when the file starts
 * (after white space) with "solid" in any letter case and that reading gives
 * faces, else the binary reader.
 */
bool readStlFile(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix);

//! Reads the text form: every three " vertex x y z" lines make one face.
bool readStlAscii(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix);

//! Reads the binary form; the face count comes from the file's size.
bool readStlBinary(Mesh& mesh, const std::string& file_name, const Matrix3x3& matrix);

} // namespace plyra
