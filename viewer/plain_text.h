// Text from a file shown in widgets: labels that show it are set to plain
// text; tool tips, which have no such setting, go through PlainToolTip.
#pragma once

#include <QString>

namespace Kyt {

// A tool tip that shows `text` as written, even when it looks like markup.
QString PlainToolTip(const QString& text);

} // namespace Kyt
