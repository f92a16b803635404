// SafeRichText: release notes come from the update server and are shown as
// rich text in labels that open links. Only a small set of formatting tags
// passes, without attributes; links pass only to https addresses on the given
// host; everything else is shown as plain text.
#pragma once

#include <QString>

namespace Kyt
{

QString SafeRichText(const QString& text, const QString& linkHost);

} // namespace Kyt
