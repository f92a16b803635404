// Reading a file that a name given by a user leads to, without waiting on it.
#include "utils/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plyra
{

bool isRegularFile(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

int openRegularFile(const std::string& path, off_t* size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || ! S_ISREG(opened.st_mode))
    {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
    {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (size != nullptr)
    {
        *size = opened.st_size;
    }
    return fd;
}

} // namespace plyra
