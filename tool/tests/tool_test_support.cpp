/*
 * Measures how far two pictures differ, and runs the tool as a child process. The two helpers
 * share no state. The child's exit code and merged output are read after it has ended or been
 * killed.
 */
#include "tool_test_support.h"

#include "update_fixture.h"

#include <cstdlib>

namespace Kyt::Testing
{

double differingShare(const QImage& a, const QImage& b)
{
    // Sizes are equal past the first test, so checking one picture for null covers both and keeps
    // the division below from zero.
    if (a.size() != b.size() || a.isNull())
    {
        return 1.0;
    }
    const QImage first = a.convertToFormat(QImage::Format_RGB32);
    const QImage second = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < first.height(); ++y)
    {
        const auto* lineA = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x)
        {
            const QRgb p = lineA[x];
            const QRgb q = lineB[x];
            // A channel difference of exactly 40 is tolerated: 100 against 140 matches, 141 does
            // not.
            if (std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                std::abs(qBlue(p) - qBlue(q)) > 40)
            {
                ++differing;
            }
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(first.width()) * first.height());
}

ProgramRun runMaintrix(const QStringList& arguments, const QStringList& extraEnvironment, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnvironment)
    {
        // Splits at the first equals sign, so the value may contain more.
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
    // finished stays false after the kill, so callers check it before exitCode.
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
