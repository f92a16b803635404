// Starts a program with an argument list (never through a shell) and waits for
// it to end: how the uninstaller and the setup program run.
#pragma once

#include <QString>
#include <QStringList>

namespace Kyt::Platform
{

//! Runs program with arguments in its own folder and waits without a limit.
//! False when it cannot be started or crashes; exitCode gets its exit code.
//! A downloaded program carries no execute permission here, so the owner's is
//! added before the start.
bool RunProgramAndWait(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

} // namespace Kyt::Platform
