// Numbers from a file as the widgets write them.
#pragma once

#include <QString>

#include <cmath>

namespace Kyt {

// `value` with `decimals` places, or in three significant digits beyond what
// a printer measures (a file's wild number), so that it reads "3.4e+38"
// rather than forty digits that run over the labels beside it.
inline QString NumberText(double value, int decimals)
{
    if (!(std::fabs(value) < 1e6)) return QString::number(value, 'g', 3);
    return QString::number(value, 'f', decimals);
}

} // namespace Kyt
