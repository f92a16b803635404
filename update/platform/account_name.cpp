/*
 * Reads the effective user's login name from the password database.
 */
#include "platform/account_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Kyt::Platform
{

QString AccountName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
    {
        size = 16384;
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry {};
    passwd* found = nullptr;
    // The call returns 0 even when the uid has no entry, so a null found must be tested too.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr)
    {
        return QString();
    }
    return QString::fromLocal8Bit(found->pw_name);
}

} // namespace Kyt::Platform
