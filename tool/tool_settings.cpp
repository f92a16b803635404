/*
 * Takes the help site from the environment or a fixed default, and the link host from the update
 * server's URL.
 */
#include "tool_settings.h"

#include "upkeeper/update_settings.h"

namespace Kyt::ToolSettings
{

QString helpSite()
{
    if (qEnvironmentVariableIsSet("MAINTRIX_HELP_SITE"))
    {
        return qEnvironmentVariable("MAINTRIX_HELP_SITE");
    }
    return QStringLiteral("https://help.velmora3d.com");
}

QString releaseNotesLinkHost()
{
    return UpdateSettings::updateServer().host();
}

} // namespace Kyt::ToolSettings
