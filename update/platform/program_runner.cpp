#include "platform/program_runner.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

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
                fcntl(inherited, F_SETFD, flags & ~FD_CLOEXEC);
            }
        }
    }

private:
    const int inherited;
};

} // namespace

QProcess* StartProgram(const QString& program, const QStringList& arguments,
                       const std::function<void(QProcess*)>& ended, int inheritedDescriptor)
{
    const QFileInfo info(program);
    if (! info.isFile())
    {
        qDebug() << "Kyt::Platform::StartProgram: no program at" << program;
        return nullptr;
    }
    if (! info.isExecutable())
    {
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ReadOwner);
    }
    auto* process = new InheritingProcess(inheritedDescriptor);
    process->setProgram(info.absoluteFilePath());
    process->setArguments(arguments);
    process->setWorkingDirectory(info.absolutePath());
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
    process->start();
    return process;
}

void WaitAndRelease(QProcess* process)
{
    if (process == nullptr)
    {
        return;
    }
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    if (process->state() != QProcess::NotRunning)
    {
        process->waitForFinished(-1);
    }
    delete process;
}

} // namespace Kyt::Platform
