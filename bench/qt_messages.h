// Qt's message log in the benchmarks of the suite's libraries: debug lines
// (the configuration's evaluator bridge writes many) are left out, so that
// the figures are what the benchmark prints; warnings and errors go to
// standard error.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace plyra::bench
{

inline void hideDebugLines()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg)
        {
            std::fprintf(stderr, "%s\n", qPrintable(message));
        }
    });
}

} // namespace plyra::bench
