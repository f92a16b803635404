// Opening the files the viewer reads (G-code, packed jobs, settings): only
// regular files, so that a FIFO, a device or a folder given in their place
// can neither block the viewer in open() nor feed it without end.
#pragma once

#include <QFile>
#include <QString>

namespace Kyt {

// Opens `path` read-only when it is a regular file (or a link to one); false
// with `file` closed otherwise. The kind is looked at on the opened file
// itself, and the open never waits for a writer.
bool OpenRegularFile(QFile& file, const QString& path);

// Whether `path` is a regular file (or a link to one) right now.
bool IsRegularFile(const QString& path);

} // namespace Kyt
