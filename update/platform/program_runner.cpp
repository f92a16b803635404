/*
 * Starts programs that can keep one of this process's descriptors open, and copies programs into a
 * folder closed to other users. StartProgram hands back a running QProcess without a parent and
 * reports its end through a callback; WaitAndRelease waits for such a process and deletes it.
 * PrivateCopy empties its folder before each copy, so a path it returned earlier for that folder
 * no longer holds.
 */
#include "platform/program_runner.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <QDir>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kyt::Platform
{

namespace
{

//! A process whose program keeps one descriptor of the starter open.
class InheritingProcess : public QProcess
{
public:
    explicit InheritingProcess(int descriptor)
        : inherited(descriptor)
    {
    }

protected:
    // Runs in the child between fork and exec: only async-signal-safe calls.
    void setupChildProcess() override
    {
        if (inherited >= 0)
        {
            const int flags = fcntl(inherited, F_GETFD);
            if (flags != -1)
            {
                // The flag is cleared in the child's own descriptor table. The parent's descriptor
                // keeps it, so other programs the parent starts do not inherit it by accident.
                fcntl(inherited, F_SETFD, flags & ~FD_CLOEXEC);
            }
        }
    }

private:
    const int inherited;
};

} // namespace

// Returns null, without calling ended, when program is not a file. Otherwise ended is called from
// finished or from a failed start, not from both: a program that never started emits no finished.
// A crash raises both signals, which is why the error handler passes over everything but
// FailedToStart.
QProcess* StartProgram(const QString& program, const QStringList& arguments,
                       const std::function<void(QProcess*)>& ended, int inheritedDescriptor,
                       const QString& workingDirectory)
{
    const QFileInfo info(program);
    if (! info.isFile())
    {
        qDebug() << "Kyt::Platform::StartProgram: no program at" << program;
        return nullptr;
    }
    if (! info.isExecutable())
    {
        // Adds to the bits already there: 0644 becomes 0744.
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ReadOwner);
    }
    auto* process = new InheritingProcess(inheritedDescriptor);
    process->setProgram(info.absoluteFilePath());
    process->setArguments(arguments);
    process->setWorkingDirectory(workingDirectory.isEmpty() ? info.absolutePath() : workingDirectory);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Nobody answers a program's questions here: a prompt reads the end of input at once.
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                     [process, ended](int exitCode, QProcess::ExitStatus status) {
                         qDebug() << "Kyt::Platform::StartProgram:" << process->program() << "ended with" << exitCode
                                  << (status == QProcess::NormalExit ? "" : "(crashed)");
                         ended(process);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
        {
            qDebug() << "Kyt::Platform::StartProgram: cannot start" << process->program() << process->errorString();
            ended(process);
        }
    });
    // The signals are connected first because a failed start can be reported from within this
    // call; ended may then run before the caller has the pointer.
    process->start();
    return process;
}

void RemovePrivateCopies(const QString& folder)
{
    for (const QFileInfo& left : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                            QDir::System))
    {
        // isDir follows links, so a link to a folder must be told apart: only the link is removed,
        // and the folder it points to keeps its contents.
        if (left.isDir() && ! left.isSymLink())
        {
            QDir(left.absoluteFilePath()).removeRecursively();
        }
        else
        {
            QFile::remove(left.absoluteFilePath());
        }
    }
}

// The source must lie outside folder, whose contents are deleted before the source is opened. An
// empty result means that no copy was made.
QString PrivateCopy(const QString& path, const QString& folder)
{
    const QByteArray name = QFile::encodeName(folder);
    if (! QDir().mkpath(folder) || chmod(name.constData(), S_IRWXU) != 0)
    {
        qCritical() << "Kyt::Platform::PrivateCopy: cannot make" << folder;
        return QString();
    }
    struct stat info {};
    // lstat looks at the name itself, while the chmod above follows links: a link in the folder's
    // place is refused here.
    if (lstat(name.constData(), &info) != 0 || ! S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    {
        qCritical() << "Kyt::Platform::PrivateCopy:" << folder << "is not a folder of this user only";
        return QString();
    }
    RemovePrivateCopies(folder);
    const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    // Never waiting on a pipe put in the program's place.
    const int from = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat source {};
    if (from < 0 || fstat(from, &source) != 0 || ! S_ISREG(source.st_mode))
    {
        qCritical() << "Kyt::Platform::PrivateCopy:" << path << "is no program file";
        if (from >= 0)
        {
            ::close(from);
        }
        return QString();
    }
    // O_EXCL makes the open fail if anything, even a link, already has this name, so the bytes go
    // only into a newly made file.
    const int to = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRWXU);
    bool copied = to >= 0;
    char buffer[64 * 1024];
    while (copied)
    {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            // Zero is the end of the file and the only good way out of the loop; a negative count
            // here is a real read error.
            copied = got == 0;
            break;
        }
        for (ssize_t done = 0; copied && done < got;)
        {
            // A write may take less than it was given: if 40000 of 65536 bytes go out, the next
            // round writes the other 25536 from offset 40000.
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
            {
                continue;
            }
            copied = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    ::close(from);
    // Some file systems report a failed write only on close, so the copy counts as complete only
    // after this succeeds.
    if (to >= 0 && ::close(to) != 0)
    {
        copied = false;
    }
    if (! copied)
    {
        qCritical() << "Kyt::Platform::PrivateCopy: cannot copy" << path << "to" << copy;
        QFile::remove(copy);
        return QString();
    }
    return copy;
}

void WaitAndRelease(QProcess* process)
{
    if (process == nullptr)
    {
        return;
    }
    // Disconnected before the wait, which would otherwise emit finished and call ended.
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    if (process->state() != QProcess::NotRunning)
    {
        // Waits without a time limit, since deleting a QProcess whose program still runs would
        // kill that program.
        process->waitForFinished(-1);
    }
    delete process;
}

} // namespace Kyt::Platform
