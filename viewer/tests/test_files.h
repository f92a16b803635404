// Small helpers for tests that need files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace Kyt {
namespace test {

inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The engine-made G-code of a 10 mm cube (50 layers).
inline QString CubeGcode()
{
    return QStringLiteral(PLYRA_TESTDATA_DIR "/viewer/cube10.gcode");
}

// A small hand-written file in the style of another slicer: layers marked
// by ";LAYER_CHANGE" and ";Z:" (no ";LAYER:"), features named in words, the
// filament's diameter (2.85 mm) only among the settings at its end, and no
// header. Four layers of a 10 mm square at 0.3, 0.5, 0.7 and 0.9 mm.
inline QString OtherSlicerGcode()
{
    return QStringLiteral(PLYRA_TESTDATA_DIR "/viewer/other_slicer_square.gcode");
}

// Where screenshots of tests go, for a person to look at.
inline QString ScreenshotPath(const QString& name)
{
    QDir().mkpath(QStringLiteral(PATHSCOPE_SCREENSHOT_DIR));
    return QStringLiteral(PATHSCOPE_SCREENSHOT_DIR "/") + name;
}

} // namespace test
} // namespace Kyt
