#include "geometry/matrix3x3.h"

#include "settings/settings_base.h"
#include "utils/logoutput.h"

#include <cmath>
#include <cstdlib>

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

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/*!
 * Reads [[a,b,c],[d,e,f],[g,h,i]] in one pass. Blanks may stand before and
 * after every bracket and comma. A cell is the run of characters up to the
 * next comma, closing bracket or blank, so a blank inside a number leaves
 * a text that does not fit. The cell run is always taken whole: what follows
 * it can only be a blank, a comma or a bracket, so there is never a second way
 * to read a text and the time stays linear in its length.
 */
class MatrixScanner
{
public:
    explicit MatrixScanner(const std::string& text)
        : text(text)
    {
    }

    std::optional<Matrix3x3> scan()
    {
        Matrix3x3 result;
        if (! expect('['))
        {
            return std::nullopt;
        }
        for (int r = 0; r < 3; ++r)
        {
            if (! expect('['))
            {
                return std::nullopt;
            }
            for (int c = 0; c < 3; ++c)
            {
                skipBlanks();
                const std::size_t cell_start = position;
                while (position < text.size() && text[position] != ',' && text[position] != ']' && ! isBlank(text[position]))
                {
                    ++position;
                }
                const std::string cell = text.substr(cell_start, position - cell_start);
                result.m[r][c] = std::strtod(cell.c_str(), nullptr);
                if (! std::isfinite(result.m[r][c]))
                {
                    return std::nullopt;
                }
                if (! expect(c < 2 ? ',' : ']'))
                {
                    return std::nullopt;
                }
            }
            if (! expect(r < 2 ? ',' : ']'))
            {
                return std::nullopt;
            }
        }
        skipBlanks();
        if (position != text.size())
        {
            return std::nullopt;
        }
        return result;
    }

private:
    const std::string& text;
    std::size_t position = 0;

    void skipBlanks()
    {
        while (position < text.size() && isBlank(text[position]))
        {
            ++position;
        }
    }

    //! Blanks, then the character itself.
    bool expect(char wanted)
    {
        skipBlanks();
        if (position < text.size() && text[position] == wanted)
        {
            ++position;
            return true;
        }
        return false;
    }
};

} // namespace

std::optional<Matrix3x3> parseMatrix3x3(const std::string& text)
{
    return MatrixScanner(text).scan();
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
