// Starts a program with an argument list (never through a shell) in its own
// folder, without waiting for it: how the uninstaller and the setup program
// run while the caller's event loop goes on.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace Kyt::Platform
{

//! Starts program with arguments, its standard input the null device;
//! ended() is called from the event loop once
//! it has ended or could not be started. The returned process belongs to the
//! caller, who must not destroy it while it runs (see WaitAndRelease); null
//! (and no call) when there is no program file at the path. A downloaded
//! program carries no execute permission here, so the owner's is added first.
//! An inherited descriptor (a taken ProgramLock's) stays open in the program
//! and in what it starts.
QProcess* StartProgram(const QString& program, const QStringList& arguments,
                       const std::function<void(QProcess*)>& ended, int inheritedDescriptor = -1);

//! Waits for a process still running (a started uninstaller or setup program
//! is never cut short), then destroys it without calling its ended().
void WaitAndRelease(QProcess* process);

} // namespace Kyt::Platform
