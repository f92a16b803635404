#include "platform/program_runner.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace Kyt::Platform
{

bool RunProgramAndWait(const QString& program, const QStringList& arguments, int* exitCode)
{
    const QFileInfo info(program);
    if (! info.isFile())
    {
        qDebug() << "Kyt::Platform::RunProgramAndWait: no program at" << program;
        return false;
    }
    if (! info.isExecutable())
    {
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ReadOwner);
    }
    QProcess process;
    process.setProgram(info.absoluteFilePath());
    process.setArguments(arguments);
    process.setWorkingDirectory(info.absolutePath());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (! process.waitForStarted(-1))
    {
        qDebug() << "Kyt::Platform::RunProgramAndWait: cannot start" << program << process.errorString();
        return false;
    }
    process.waitForFinished(-1);
    if (exitCode != nullptr)
    {
        *exitCode = process.exitCode();
    }
    return process.exitStatus() == QProcess::NormalExit;
}

} // namespace Kyt::Platform
