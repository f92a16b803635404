// OutputFile: the G-code file of the slice command's "-o".
#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>
#include <string>

#include <sys/types.h>

namespace plyra
{

/*!
 * The G-code file of "-o", written so that a failed run leaves the named file
 * as it was and no other file is ever written through a name someone else
 * could have planted. Symbolic links are followed one at a time, so a link
 * stays and its target gets the G-code. Then, by what the name leads to:
 *
 * - Descriptor: a link to one of this program's open descriptors
 *   ("/dev/stdout", "/proc/self/fd/N"). The G-code goes to that descriptor as
 *   it is (appending where it appends), never to the file behind it.
 * - Replace: a new path (a link to nothing yet included), or an existing
 *   regular file of the user's own with a single name in a folder the user
 *   may write. The G-code goes into a new temporary file beside it (created
 *   exclusively, so never through a link or into a file that was there
 *   before) with the target's mode and group, and is renamed onto the target
 *   at the end. An interrupting signal removes the temporary file.
 * - CopyInto: any other existing regular file (more than one hard link,
 *   another owner, or a folder the user may not write). The target is opened
 *   at once, so a file the user may not write is refused before slicing; the
 *   G-code is spooled to an unnamed temporary file and copied into the target
 *   at the end, which keeps the file itself: its mode, owner and links. The
 *   room for the copy is reserved first, so a full disk leaves the old
 *   content whole.
 * - Stream: anything else (a device, a FIFO), opened and written in place as
 *   the user named it; it cannot be rewound. A FIFO that no program reads
 *   from is refused at once instead of waiting for a reader before slicing.
 *
 * Dropping the file without commit() removes the temporary file and leaves
 * the target untouched (a stream keeps what was written).
 */
class OutputFile
{
public:
    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    //! Opens \p path for the G-code; false when it cannot be written (why() may say why).
    bool open(const std::string& path);

    //! Why the last open failed, when there is more to say than that it did ("it is a FIFO that no program reads from"); else empty.
    const std::string& why() const { return failure; }

    bool isOpen() const;

    //! Whether the header block at the start can be rewritten at the end.
    bool isRewritable() const;

    std::ostream& getStream();

    //! Writes the G-code to its place; false (after an error line) when that fails.
    bool commit();

private:
    enum class Kind
    {
        Descriptor,
        Replace,
        CopyInto,
        Stream,
    };

    Kind kind = Kind::Stream;
    bool rewritable = false; //!< whether the stream can seek back to the header
    std::string final_path;
    std::string failure; //!< why the last open failed, when known
    std::string temporary_path; //!< Replace: the temporary file's name while it exists
    dev_t temporary_device = 0; //!< Replace: which file that name must still lead to at the end
    ino_t temporary_inode = 0;
    int target_fd = -1; //!< CopyInto: the target, held open from the start
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer; //!< owns the descriptor it writes to
    std::ostream stream;

    bool openReplacing(const std::string& target, mode_t mode, gid_t group);
    bool openCopyingInto(const std::string& target, int fd);
    bool openStream(const std::string& target);
    bool openDescriptor(int descriptor);
    void attach(int fd);
    enum class CopyResult
    {
        Copied,
        NotStarted, //!< the target still holds its old content
        Damaged, //!< the target holds part of the new G-code
    };
    CopyResult copySpoolIntoTarget();
    void discard();
};

} // namespace plyra
