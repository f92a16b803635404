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
#include <sys/statvfs.h>
#include <unistd.h>

namespace plyra
{

namespace
{

//! How long a FIFO named for output may take to get a reader: 100 looks, 20 ms apart.
constexpr int fifo_reader_tries = 100;
constexpr useconds_t fifo_reader_pause_us = 20000;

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


//! The folder part of a path as the kernel reads it: "." without a slash, "/" for a name at the root.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

/*!
 * The start of the temporary name beside \p target: its name and ".part-",
 * to which six random characters are added. A name near the longest the
 * folder allows is cut short (at a whole UTF-8 character), or the temporary
 * name would not fit where the target does.
 */
std::string temporaryPrefixFor(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const long longest = ::pathconf(folderOf(target).c_str(), _PC_NAME_MAX);
    const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : 255;
    const std::size_t added = std::string(".part-XXXXXX").size();
    if (name.size() + added > limit)
    {
        std::size_t keep = limit > added ? limit - added : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80)
        {
            --keep; // not inside a character
        }
        name.resize(keep);
    }
    return folder + name + ".part-";
}

/*!
 * The descriptor of this process that a link named \p path stands for
 * ("/proc/self/fd/1", "/dev/fd/1", "/proc/<own pid>/task/<tid>/fd/1"), or -1
 * when the link is an ordinary one.
 */
int descriptorNamedBy(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
    {
        return -1;
    }
    char* folder = ::realpath(folderOf(path).c_str(), nullptr);
    if (folder == nullptr)
    {
        return -1;
    }
    const std::string resolved = folder;
    std::free(folder);
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
    if (resolved.compare(0, own.size(), own) != 0 || resolved.size() < own.size() + 2 || resolved.compare(resolved.size() - 2, 2, "fd") != 0)
    {
        return -1;
    }
    const std::string middle = resolved.substr(own.size(), resolved.size() - own.size() - 2); // "" or "task/<tid>/"
    const bool thread_folder = middle.size() > 6 && middle.compare(0, 5, "task/") == 0 && middle.back() == '/'
                            && middle.find_first_not_of("0123456789", 5) == middle.size() - 1;
    if (! middle.empty() && ! thread_folder)
    {
        return -1;
    }
    return std::atoi(name.c_str());
}

enum class Destination
{
    Path, //!< target is the last name of the chain, existing or not
    Descriptor, //!< descriptor is an open descriptor of this process
    Unusable,
};

/*!
 * Follows the symbolic links of \p path one at a time, as opening it would,
 * to the name that is no link (which may not exist yet) or to a descriptor of
 * this process that a link stands for.
 */
Destination followLinks(const std::string& path, std::string& target, int& descriptor)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0)
        {
            target = current;
            return errno == ENOENT ? Destination::Path : Destination::Unusable;
        }
        if (! S_ISLNK(status.st_mode))
        {
            target = current;
            return Destination::Path;
        }
        descriptor = descriptorNamedBy(current);
        if (descriptor >= 0)
        {
            return Destination::Descriptor;
        }
        // As the kernel's protected links: a link that someone else planted
        // in a sticky folder that everyone may write is not followed.
        struct stat folder;
        if (::stat(folderOf(current).c_str(), &folder) != 0
            || ((folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0 && status.st_uid != ::geteuid() && status.st_uid != folder.st_uid))
        {
            return Destination::Unusable;
        }
        std::vector<char> text(4096);
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= text.size())
        {
            return Destination::Unusable;
        }
        const std::string link(text.data(), static_cast<std::size_t>(length));
        current = link[0] == '/' ? link : folderOf(current) + "/" + link;
    }
    return Destination::Unusable; // a loop of links
}

/*!
 * Makes sure that \p size bytes can be written over the start of the file
 * without running out of room, keeping its content and length: blocks are
 * reserved where the file system can, else the free room is checked.
 */
bool reserveRoom(int fd, off_t size)
{
    if (size <= 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
    {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS)
    {
        return false;
    }
    struct stat status;
    struct statvfs room;
    if (::fstat(fd, &status) != 0 || ::fstatvfs(fd, &room) != 0)
    {
        return false;
    }
    const long double held = static_cast<long double>(status.st_blocks) * 512;
    const long double free_room = static_cast<long double>(room.f_bavail) * static_cast<long double>(room.f_frsize);
    return static_cast<long double>(size) <= held + free_room;
}

//! Holds back the signals that end a run while a file is rewritten in place.
class InterruptionsHeld
{
public:
    InterruptionsHeld()
    {
        holdInterruptions();
    }
    ~InterruptionsHeld()
    {
        releaseInterruptions();
    }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};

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
    return rewritable;
}

std::ostream& OutputFile::getStream()
{
    return stream;
}

bool OutputFile::open(const std::string& path)
{
    failure.clear();
    std::string target;
    int descriptor = -1;
    switch (followLinks(path, target, descriptor))
    {
    case Destination::Unusable:
        return false;
    case Destination::Descriptor:
        return openDescriptor(descriptor);
    case Destination::Path:
        break;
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
        return openStream(target);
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

bool OutputFile::openDescriptor(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY)
    {
        return false;
    }
    // A copy, so the descriptor stays open for whoever else writes to it.
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
    {
        return false;
    }
    kind = Kind::Descriptor;
    rewritable = (flags & O_APPEND) == 0 && ::lseek(fd, 0, SEEK_CUR) != static_cast<off_t>(-1);
    final_path = "/proc/self/fd/" + std::to_string(descriptor);
    attach(fd);
    return true;
}

bool OutputFile::openReplacing(const std::string& target, mode_t mode, gid_t group)
{
    std::string name;
    const int fd = createExclusively(temporaryPrefixFor(target), name);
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
    rewritable = true;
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
    rewritable = true;
    final_path = target;
    target_fd = fd;
    attach(spool);
    return true;
}

bool OutputFile::openStream(const std::string& target)
{
    // Without O_NONBLOCK, opening a FIFO waits until a program opens it to
    // read: with none, the run would hang before slicing. A reader started
    // along with this program gets a moment to open it; writes block again
    // once it is open.
    int fd = -1;
    for (int tries = 0;; ++tries)
    {
        fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != ENXIO || tries == fifo_reader_tries)
        {
            break;
        }
        ::usleep(fifo_reader_pause_us);
    }
    if (fd < 0)
    {
        if (errno == ENXIO)
        {
            failure = "it is a FIFO that no program reads from";
        }
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
    {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    kind = Kind::Stream;
    rewritable = false;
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

OutputFile::CopyResult OutputFile::copySpoolIntoTarget()
{
    const int spool = buffer->fd();
    struct stat spooled;
    if (::fstat(spool, &spooled) != 0)
    {
        return CopyResult::NotStarted;
    }
    // The old content goes only when the new one is known to fit: the file
    // may be the only copy of something (another name of it, another owner's).
    if (! reserveRoom(target_fd, spooled.st_size))
    {
        logError("Failed to write %s: the disk has no room for its %lld bytes of G-code; the file keeps its old content.\n", final_path.c_str(), static_cast<long long>(spooled.st_size));
        return CopyResult::NotStarted;
    }
    // An interruption now would leave a file that is neither old nor new.
    const InterruptionsHeld held;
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
            return offset == 0 ? CopyResult::NotStarted : CopyResult::Damaged;
        }
        if (got == 0)
        {
            return ::ftruncate(target_fd, offset) == 0 ? CopyResult::Copied : CopyResult::Damaged;
        }
        const char* data = chunk.data();
        for (off_t at = offset; at < offset + got;)
        {
            const ssize_t written = ::pwrite(target_fd, data + (at - offset), static_cast<std::size_t>(offset + got - at), at);
            if (written < 0 && errno == EINTR)
            {
                continue;
            }
            if (written <= 0)
            {
                return CopyResult::Damaged;
            }
            at += written;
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
        const CopyResult copied = copySpoolIntoTarget();
        if (copied == CopyResult::Damaged)
        {
            logError("Failed to write %s: it now holds only part of the new G-code and must not be printed.\n", final_path.c_str());
        }
        written = copied == CopyResult::Copied;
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
    setOutputFileInProgress(nullptr);
    temporary_path.clear();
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
