// The running user's account name as the operating system knows it (not as an
// environment variable claims it).
#pragma once

#include <QString>

namespace Kyt::Platform
{

//! The login name of the process's effective user; empty when the system
//! cannot name it.
QString AccountName();

} // namespace Kyt::Platform
