// Log output: the engine's four printf-style message functions.
#pragma once

namespace plyra
{

// Every message goes to standard error, whole and flushed, under the process-
// wide log lock (the unnamed OpenMP critical section). That lock is shared
// with other critical sections of the engine and is not recursive: code that
// runs while holding it must not call any of these functions.
// The message brings its own line break; none is added.

/*!
 * Raise the verbosity by one. The command-line program calls this once per
 * "-v"; the library never does, so it shows only errors and warnings.
 */
void increaseVerboseLevel();

//! Always printed, after "[ERROR] ".
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

//! Always printed, after "[WARNING] ".
void logWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

//! Progress and stage lines: printed from verbosity 1, without a prefix.
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

//! Per-layer and per-step detail: printed from verbosity 2, after "[DEBUG] ".
void logDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace plyra

