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
//! and in what it starts. A workingDirectory replaces the program's folder
//! as the folder it runs in.
QProcess* StartProgram(const QString& program, const QStringList& arguments,
                       const std::function<void(QProcess*)>& ended, int inheritedDescriptor = -1,
                       const QString& workingDirectory = QString());

//! A copy of the program at path in folder, a folder of this user's own that
//! nobody else may write (made when missing; what an earlier copy left there
//! goes first); empty, with the reason in the log, when it cannot be made.
QString PrivateCopy(const QString& path, const QString& folder);

//! Removes what is in folder (links as links); call it only while no copy
//! made there runs.
void RemovePrivateCopies(const QString& folder);

//! Waits for a process still running (a started uninstaller or setup program
//! is never cut short), then destroys it without calling its ended().
void WaitAndRelease(QProcess* process);

} // namespace Kyt::Platform
