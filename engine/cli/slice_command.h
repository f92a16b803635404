// The slice command: mesh groups from options, definition files and STL
// models, sliced into one G-code output.
#pragma once

namespace plyra
{

struct CommandLineContext;

/*!
 * Reads the arguments after the command word (argv[2] on) from left to
 * right, slices every mesh group and finishes the G-code. The output file of
 * "-o" gets the G-code only when the command has succeeded (OutputFile), so
 * a failed run leaves no file that looks complete.
 *
 * \throws ProgramExit on every error it detects (after the message)
 */
void sliceCommand(int argc, const char* const* argv, CommandLineContext& context);

} // namespace plyra
