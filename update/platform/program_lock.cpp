#include "platform/program_lock.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kyt::Platform
{

namespace
{

//! Opens the lock file without following a link and without waiting on a pipe
//! in its place; -1 (and why) when it is not a regular file or cannot be opened.
int openLockFile(const QString& path, QString& why)
{
    // Read access is enough for flock, so that the tools of other accounts can
    // take a lock made by one of them.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0)
    {
        why = QStringLiteral("cannot open the lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || ! S_ISREG(info.st_mode))
    {
        ::close(fd);
        why = QStringLiteral("%1 is not a lock file").arg(path);
        return -1;
    }
    // Made under a strict umask it would be this account's alone, for good:
    // the file outlives every holder.
    if (info.st_uid == geteuid() && (info.st_mode & 0444) != 0444)
    {
        fchmod(fd, (info.st_mode & 07777) | 0444);
    }
    return fd;
}

} // namespace

ProgramLock::ProgramLock(const QString& lockPath)
    : path(lockPath)
{
}

ProgramLock::~ProgramLock()
{
    release();
}

bool ProgramLock::tryTake()
{
    return take(LOCK_EX);
}

bool ProgramLock::take(int operation)
{
    if (descriptor >= 0)
    {
        return true;
    }
    error.clear();
    held = false;
    const int fd = openLockFile(path, error);
    if (fd < 0)
    {
        return false;
    }
    // flock belongs to the open file, which a started program shares with
    // this process: the lock stays until every holder has ended or closed it.
    // Another tool's look at the lock holds it for a moment only: a taker
    // tries for a little while before it counts the lock as held.
    int result = flock(fd, operation | LOCK_NB);
    for (int attempt = 0; result != 0 && errno == EWOULDBLOCK && operation == LOCK_EX && attempt < 20; ++attempt)
    {
        usleep(5000);
        result = flock(fd, operation | LOCK_NB);
    }
    if (result != 0)
    {
        held = errno == EWOULDBLOCK;
        error = held ? QStringLiteral("%1 is held by a program that still runs").arg(path)
                     : QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    descriptor = fd;
    return true;
}

void ProgramLock::release()
{
    if (descriptor >= 0)
    {
        // Only this process's share: the lock itself goes with the last holder.
        ::close(descriptor);
        descriptor = -1;
    }
}

ProgramLock::State ProgramLock::stateOf(const QString& path)
{
    // A shared look: two tools looking at once do not take each other for a
    // program, while a program's exclusive hold still shows.
    ProgramLock probe(path);
    if (probe.take(LOCK_SH))
    {
        return State::Free;
    }
    if (probe.held)
    {
        return State::Held;
    }
    qCritical() << "Kyt::Platform::ProgramLock:" << probe.errorString();
    return State::Unusable;
}

} // namespace Kyt::Platform
