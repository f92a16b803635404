// OutputFile: the G-code file of the slice command's "-o".
#include "output_file.h"

#include "command_line.h"
#include "utils/logoutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plyra
{

namespace
{

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

//! A new, empty file named after \p prefix plus six random characters, created exclusively; -1 on failure.
int createExclusively(const std::string& prefix, std::string& name)
{
    std::vector<char> pattern(prefix.begin(), prefix.end());
    for (const char c : std::string("XXXXXX"))
    {
        pattern.push_back(c);
    }
    pattern.push_back('\0');
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
    {
        name = pattern.data();
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

OutputFile::OutputFile()
    : stream(nullptr)
{
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::isOpen() const
{
    return buffer != nullptr;
}

bool OutputFile::isRewritable() const
{
    return kind != Kind::Stream;
}

std::ostream& OutputFile::getStream()
{
    return stream;
}

bool OutputFile::open(const std::string& path)
{
    std::string target = path;
    struct stat link_status;
    if (::lstat(path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode))
    {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
        {
            // A link to nothing yet: writing through it creates its target.
            return openStream(path, O_WRONLY | O_CREAT | O_TRUNC);
        }
        target = resolved;
        std::free(resolved);
    }
    struct stat status;
    if (::stat(target.c_str(), &status) != 0)
    {
        if (errno != ENOENT)
        {
            return false;
        }
        return openReplacing(target, 0666 & ~currentUmask(), static_cast<gid_t>(-1)); // a new file
    }
    if (S_ISDIR(status.st_mode))
    {
        return false;
    }
    if (! S_ISREG(status.st_mode))
    {
        return openStream(target, O_WRONLY | O_TRUNC);
    }
    // Opened now, so a file the user may not write fails before any slicing;
    // what it is is then read from the open file, not from its name again.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || ! S_ISREG(opened.st_mode))
    {
        ::close(fd);
        return false;
    }
    // A rename would give the file a new owner or split it from its other names.
    if (opened.st_nlink == 1 && opened.st_uid == ::geteuid() && openReplacing(target, opened.st_mode & 07777, opened.st_gid))
    {
        ::close(fd);
        return true;
    }
    return openCopyingInto(target, fd);
}

bool OutputFile::openReplacing(const std::string& target, mode_t mode, gid_t group)
{
    std::string name;
    const int fd = createExclusively(target + ".part-", name);
    if (fd < 0)
    {
        return false;
    }
    struct stat created;
    bool ready = ::fstat(fd, &created) == 0;
    // The group first: changing it may clear bits that the mode then sets.
    if (ready && group != static_cast<gid_t>(-1) && created.st_gid != group)
    {
        ready = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    }
    ready = ready && ::fchmod(fd, mode) == 0;
    if (! ready)
    {
        ::close(fd);
        ::unlink(name.c_str());
        return false;
    }
    kind = Kind::Replace;
    final_path = target;
    temporary_path = name;
    temporary_device = created.st_dev;
    temporary_inode = created.st_ino;
    attach(fd);
    setOutputFileInProgress(temporary_path.c_str());
    return true;
}

bool OutputFile::openCopyingInto(const std::string& target, int fd)
{
    const char* const folder = std::getenv("TMPDIR");
    std::string spool_name;
    const int spool = createExclusively(std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/plyraengine-", spool_name);
    if (spool < 0)
    {
        ::close(fd);
        return false;
    }
    ::unlink(spool_name.c_str()); // unnamed from now on: nothing to clean up, nothing to find
    kind = Kind::CopyInto;
    final_path = target;
    target_fd = fd;
    attach(spool);
    return true;
}

bool OutputFile::openStream(const std::string& target, int flags)
{
    const int fd = ::open(target.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        return false;
    }
    kind = Kind::Stream;
    final_path = target;
    attach(fd);
    return true;
}

void OutputFile::attach(int fd)
{
    buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out, static_cast<std::size_t>(BUFSIZ) * 16);
    stream.rdbuf(buffer.get());
    stream.clear();
}

bool OutputFile::copySpoolIntoTarget()
{
    const int spool = buffer->fd();
    if (::ftruncate(target_fd, 0) != 0 || ::lseek(target_fd, 0, SEEK_SET) != 0)
    {
        return false;
    }
    std::vector<char> chunk(1 << 16);
    for (off_t offset = 0;;)
    {
        const ssize_t got = ::pread(spool, chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            return false;
        }
        if (got == 0)
        {
            return true;
        }
        if (! writeAll(target_fd, chunk.data(), static_cast<std::size_t>(got)))
        {
            return false;
        }
        offset += got;
    }
}

bool OutputFile::commit()
{
    stream.flush();
    bool written = static_cast<bool>(stream);
    if (written && kind == Kind::CopyInto)
    {
        written = copySpoolIntoTarget();
    }
    stream.rdbuf(nullptr);
    if (buffer->close() == nullptr)
    {
        written = false;
    }
    buffer.reset();
    if (target_fd >= 0 && ::close(target_fd) != 0)
    {
        written = false;
    }
    target_fd = -1;
    if (! written)
    {
        logError("Failed to write %s.\n", final_path.c_str());
        discard();
        return false;
    }
    if (kind != Kind::Replace)
    {
        return true;
    }
    // In a folder that others may write, the temporary name could have been
    // given to another file meanwhile; only the file written here moves.
    struct stat named;
    if (::lstat(temporary_path.c_str(), &named) != 0 || named.st_dev != temporary_device || named.st_ino != temporary_inode)
    {
        logError("Failed to write %s: %s was replaced while the G-code was written.\n", final_path.c_str(), temporary_path.c_str());
        temporary_path.clear(); // not ours any more
        setOutputFileInProgress(nullptr);
        return false;
    }
    if (std::rename(temporary_path.c_str(), final_path.c_str()) != 0)
    {
        logError("Failed to write %s: could not move %s onto it.\n", final_path.c_str(), temporary_path.c_str());
        discard();
        return false;
    }
    temporary_path.clear();
    setOutputFileInProgress(nullptr);
    return true;
}

void OutputFile::discard()
{
    stream.rdbuf(nullptr);
    if (buffer)
    {
        buffer->close();
        buffer.reset();
    }
    if (target_fd >= 0)
    {
        ::close(target_fd);
        target_fd = -1;
    }
    if (! temporary_path.empty())
    {
        ::unlink(temporary_path.c_str());
        temporary_path.clear();
        setOutputFileInProgress(nullptr);
    }
}

} // namespace plyra
