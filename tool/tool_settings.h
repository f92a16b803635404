// Settings of the management tool: where the release-notes link of the
// checking page points (the maker's help site), and which host links inside
// the release notes may point at (the update server's).
#pragma once

#include <QString>

namespace Kyt::ToolSettings
{

//! Scheme and host of the help site: MAINTRIX_HELP_SITE, else the maker's.
QString helpSite();

//! The only host that links in release notes may lead to.
QString releaseNotesLinkHost();

} // namespace Kyt::ToolSettings
