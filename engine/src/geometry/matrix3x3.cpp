#include "geometry/matrix3x3.h"

#include "settings/settings_base.h"
#include "utils/logoutput.h"

#include <cstdlib>
#include <regex>

namespace plyra
{

void Matrix3x3::apply(double x, double y, double z, double out[3]) const
{
    for (int r = 0; r < 3; ++r)
    {
        out[r] = m[r][0] * x + m[r][1] * y + m[r][2] * z;
    }
}

bool Matrix3x3::operator==(const Matrix3x3& other) const
{
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            if (m[r][c] != other.m[r][c])
            {
                return false;
            }
        }
    }
    return true;
}

std::optional<Matrix3x3> parseMatrix3x3(const std::string& text)
{
    // A cell is any run without comma, closing bracket or blank, so a blank
    // inside a number makes the text fail to match.
    static const std::string cell = "([^,\\] ]*)";
    static const std::string row = "\\s*\\[\\s*" + cell + "\\s*,\\s*" + cell + "\\s*,\\s*" + cell + "\\s*\\]\\s*";
    static const std::regex matrix_regex("\\s*\\[" + row + "\\s*,\\s*" + row + "\\s*,\\s*" + row + "\\]\\s*", std::regex::ECMAScript);

    std::smatch match;
    if (! std::regex_match(text, match, matrix_regex))
    {
        return std::nullopt;
    }
    Matrix3x3 result;
    for (int i = 0; i < 9; ++i)
    {
        const std::string cell_text = match[i + 1].str();
        result.m[i / 3][i % 3] = std::strtod(cell_text.c_str(), nullptr);
    }
    return result;
}

Matrix3x3 getSettingAsMatrix3x3(const SettingsBaseVirtual& settings, const std::string& key)
{
    const std::string& text = settings.getSettingString(key);
    if (text.empty())
    {
        return Matrix3x3();
    }
    if (std::optional<Matrix3x3> parsed = parseMatrix3x3(text))
    {
        return *parsed;
    }
    logWarning("Mesh transformation matrix could not be parsed!\n\tFormat should be [[f,f,f],[f,f,f],[f,f,f]] allowing whitespace anywhere in between.\n\tWhile what was given was \"%s\".\n", text.c_str());
    return Matrix3x3();
}

} // namespace plyra
