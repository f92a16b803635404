// ProgramExit: how a command ends the program with an exit code.
#pragma once

namespace plyra
{

/*!
 * Thrown by the commands where the program ends (after the reason has been
 * logged) and caught by the entry, which returns the code. Unwinding instead
 * of calling exit() lets the slice command remove a half-written output file
 * and lets tests run the commands in their own process.
 */
struct ProgramExit
{
    int code;
};

} // namespace plyra
