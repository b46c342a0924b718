// POSIX: O_NOFOLLOW refuses a link at the file's name, fstat judges the file
// that was opened, not whatever the name leads to later.
#include "pub_logger_api/CLogFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tqm_public {

namespace {

mode_t fileMode(COwnerOnlyFiles::Access access)
{
    return access == COwnerOnlyFiles::Access::OwnerAndGroup ? 0660 : 0600;
}

std::string folderOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the opened file is not one to log into; empty when it is.
std::string refusal(int fd, const std::string &path, COwnerOnlyFiles::Access access)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_nlink != 1)
        return "a file with more than one name (a hard link)";
    if (st.st_uid == ::geteuid())
        return {};
    struct stat folder;
    if (access == COwnerOnlyFiles::Access::OwnerAndGroup && ::stat(folderOf(path).c_str(), &folder) == 0
        && st.st_gid == folder.st_gid && (st.st_mode & S_IWGRP))
        return {};
    return "owned by uid " + std::to_string(st.st_uid) + ", gid " + std::to_string(st.st_gid)
        + ", neither this user nor the log folder's group";
}

} // namespace

CLogFile::~CLogFile()
{
    close();
}

bool CLogFile::open(const std::string &path, COwnerOnlyFiles::Access access, std::string &error)
{
    close();
    m_path = path;
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, fileMode(access));
    if (fd >= 0) {
        if (::fchmod(fd, fileMode(access)) != 0) {
            error = "log file " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
    } else if (errno == EEXIST) {
        // Non-blocking so that a FIFO put at the name cannot hold the open.
        fd = ::open(path.c_str(), flags | O_NONBLOCK);
    }
    if (fd < 0) {
        // ELOOP: a link at the name; ENXIO: a FIFO or socket nobody reads.
        error = "log file " + path + ": "
            + (errno == ELOOP    ? std::string("a symbolic link, refused")
                   : errno == ENXIO ? std::string("not a regular file, refused")
                                    : std::string(std::strerror(errno)));
        return false;
    }
    const std::string why = refusal(fd, path, access);
    if (!why.empty()) {
        error = "log file " + path + ": " + why + ", refused";
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    return true;
}

bool CLogFile::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::int64_t CLogFile::size() const
{
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

bool CLogFile::nameLeadsHere() const
{
    struct stat held, named;
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0 && ::lstat(m_path.c_str(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void CLogFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace tqm_public
