#include "tool_test_support.h"

#include "update_fixture.h"

namespace Kyt::Testing
{

ProgramRun runMaintrix(const QStringList& arguments, const QStringList& extraEnvironment, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnvironment)
    {
        const int equals = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(MAINTRIX_BIN), arguments);
    ProgramRun run;
    if (! process.waitForStarted(10000))
    {
        return run;
    }
    run.finished = waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (! run.finished)
    {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

} // namespace Kyt::Testing
