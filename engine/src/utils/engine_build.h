// EngineBuild: which program the engine runs in, the library or the
// command-line engine, and the thread counts that follow from it.
#pragma once

namespace plyra
{

/*!
 * One engine serves two programs. The command-line engine runs everything on
 * one thread (no worker pool, OpenMP loops one after the other), writes its
 * own header version, keeps no cached per-extruder values and reads a few keys
 * of its own; every such difference asks engineBuild() instead of being a
 * copy of the code.
 */
enum class EngineBuild
{
    Library, //!< libplyracore driven by a host through Slice; the default
    CommandLine, //!< the plyraengine program
};

//! The build this process runs as; Library unless the program said otherwise.
EngineBuild engineBuild();

/*!
 * Sets the build once, at program start, before any engine work starts
 * (and before the thread pool exists); later changes are not meant to happen.
 */
void setEngineBuild(EngineBuild build);

/*!
 * Threads for the engine's OpenMP loops: the hardware threads minus one (one
 * is left to the host), at least 1; always 1 in the command-line build.
 */
int engineLoopThreadCount();

/*!
 * Workers of the engine thread pool: the hardware threads minus one, none
 * when the hardware reports 0 or 1 threads, and none in the command-line
 * build (the caller of a loop then runs every chunk itself).
 */
unsigned enginePoolWorkerCount();

} // namespace plyra
