// The header of the download, uninstall and install pages.
#pragma once

#include <QString>

class QWidget;

namespace Kyt
{

//! "StatusWidget", 80 high: a title over a subtitle, both centred.
QWidget* makeStatusHeader(const QString& title, const QString& subtitle, QWidget* parent);

} // namespace Kyt
