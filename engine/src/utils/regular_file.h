// Reading a file that a name given by a user leads to, without waiting on it:
// a FIFO opened for reading waits for a writer, and a device or a FIFO has no
// end to read up to.
#pragma once

#include <string>

#include <sys/types.h>

namespace plyra
{

//! Whether the name leads to a regular file (by stat, before any open).
bool isRegularFile(const std::string& path);

/*!
 * Opens a regular file for reading, once: the open does not wait (a name
 * that became a FIFO in between is refused by what was opened), and the
 * descriptor blocks again once it is known to be a regular file. -1 (errno
 * set; EINVAL for what is no regular file) when it cannot be; \p size, when
 * given, gets the file's size.
 */
int openRegularFile(const std::string& path, off_t* size = nullptr);

} // namespace plyra
