// Matrix3x3: the 3x3 transformation that models are loaded with, and the
// parser of its setting text.
#pragma once

#include <optional>
#include <string>

namespace plyra
{

class SettingsBaseVirtual;

/*!
 * A linear map of model points, in millimetres. Element m[r][c] is row r,
 * column c; a point p becomes p'(r) = m[r][0] p.x + m[r][1] p.y + m[r][2] p.z.
 * The default is the identity.
 */
struct Matrix3x3
{
    double m[3][3] = { { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, { 0.0, 0.0, 1.0 } };

    //! Applies the matrix to (x, y, z); out receives the three results.
    void apply(double x, double y, double z, double out[3]) const;

    bool operator==(const Matrix3x3& other) const;
};

/*!
 * Parses the text [[a,b,c],[d,e,f],[g,h,i]] (rows in order, white space
 * allowed around brackets and commas, none inside a number). Each cell is read
 * by its longest numeric prefix; a cell without one is 0. Nothing when the
 * text does not have that shape, or when a cell is not a finite number (an
 * infinity, not-a-number, or a number too large for a double): such a matrix
 * would send every point of the model nowhere.
 */
std::optional<Matrix3x3> parseMatrix3x3(const std::string& text);

/*!
 * The matrix of a setting (for "mesh_rotation_matrix"). An empty text is the
 * identity; a text that does not parse logs a warning with the text and gives
 * the identity. A key nobody answers ends the slice as every lookup does.
 */
Matrix3x3 getSettingAsMatrix3x3(const SettingsBaseVirtual& settings, const std::string& key);

} // namespace plyra
