// The lock that a started uninstaller or setup program holds for as long as
// it, or anything it starts in turn, runs: the program inherits it from the
// process that started it, so it stays taken when that process is killed.
// A later run finds it taken and knows that the installation is still being
// changed, whichever session the program was started from.
#pragma once

#include <QString>

namespace Kyt::Platform
{

//! The lock's file in the product's tool folder, beside the Status folder so
//! that removing that folder leaves it alone.
inline constexpr const char* ProgramLockName = "Programs.lock";

class ProgramLock
{
public:
    //! The lock at path (a file of its own, created when missing); not taken yet.
    explicit ProgramLock(const QString& path);
    ~ProgramLock();
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

    //! Takes the lock without waiting; false when a program (or another
    //! process) holds it, or when the file cannot be used as a lock (a link, a
    //! pipe or another thing in its place): errorString() then says which.
    //! Never waits on what stands in the lock's place.
    bool tryTake();
    //! Gives up this process's hold; a program that inherited it keeps it.
    void release();
    bool isTaken() const { return descriptor >= 0; }
    //! What a started program inherits: the open lock; -1 while not taken.
    int inheritableDescriptor() const { return descriptor; }
    const QString& errorString() const { return error; }

    enum class State
    {
        Free,
        //! A program started by some run (this one included) still holds it.
        Held,
        //! Something else is in the lock's place, or it cannot be opened.
        Unusable,
    };
    //! How the lock at path stands now; the reason for Unusable goes to the log.
    static State stateOf(const QString& path);

private:
    //! Takes the lock in the flock mode given (LOCK_EX or LOCK_SH), without waiting long.
    bool take(int operation);

    QString path;
    int descriptor = -1;
    //! The last tryTake failed because a holder has the lock.
    bool held = false;
    QString error;
};

} // namespace Kyt::Platform
