// POSIX: lstat and fstat tell links, hard links and owners.
#include "pub_utility_api/CTrustedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tqm_public {

namespace {

// Decides whether a file may be used and, if so, reads it up to a limit. The rules sit in judge,
// which returns an empty string for a file that passes and otherwise a message to show. problem()
// applies them to an lstat of the path without opening it. read() opens first and judges the fstat
// of that same descriptor, so the verdict and the bytes belong to one file even if the path is
// replaced meanwhile.
std::string ownerName(uid_t uid)
{
    const passwd *const entry = ::getpwuid(uid);
    return entry ? std::string(entry->pw_name) : std::to_string(uid);
}

std::string folderOf(const std::string &path)
{
    // A bare name gives ".", and "/x" gives "/", where substr(0, 0) would be empty.
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What is wrong with the file st describes, which path names.
std::string judge(const std::string &path, const struct stat &st)
{
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink adds no terminating null, so the text is built from the returned length; if it
        // fails, the message just leaves the target out.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        return path + " is a symbolic link" + (length > 0 ? " to " + std::string(target, std::size_t(length)) : "")
            + ", which is not followed: remove it";
    }
    if (S_ISDIR(st.st_mode))
        return path + " is a folder, not a file";
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file";
    if (st.st_nlink > 1)
        return path + " has " + std::to_string(st.st_nlink)
            + " names (hard links), so it may be another file too: it is not used";
    struct stat folder;
    const bool folderKnown = ::stat(folderOf(path).c_str(), &folder) == 0;
    // folder is filled in only if stat succeeded, hence folderKnown comes first. For a process of
    // uid 1000, a file of uid 1001 passes in a folder of uid 1001 but not in one of uid 1000.
    if (st.st_uid != ::geteuid() && st.st_uid != 0 && !(folderKnown && st.st_uid == folder.st_uid))
        return path + " belongs to " + ownerName(st.st_uid)
            + ", neither this account, the administrator nor the owner of its folder: it is not used";
    return std::string();
}

} // namespace

std::string CTrustedFile::problem(const std::string &path, SIdentity *identity)
{
    struct stat st;
    // A missing file is no problem: the result is empty and identity stays untouched, just as it
    // does when the file is refused.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    const std::string why = judge(path, st);
    if (why.empty() && identity)
        *identity = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return why;
}

bool CTrustedFile::read(const std::string &path, std::size_t maxBytes, std::string &bytes, std::string &why)
{
    bytes.clear();
    // O_NONBLOCK: a planted FIFO does not hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        struct stat st;
        // O_NOFOLLOW makes open fail with ELOOP on a link, and judge can then name its target.
        // errno is compared before lstat, which may overwrite it.
        why = errno == ELOOP && ::lstat(path.c_str(), &st) == 0 ? judge(path, st)
                                                                : path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    why = ::fstat(fd, &st) == 0 ? judge(path, st) : path + ": " + std::strerror(errno);
    while (why.empty() && bytes.size() < maxBytes) {
        char buffer[4096];
        // With maxBytes 5000 the reads ask for 4096 and then at most 904 bytes. A longer file is
        // cut at the limit and still succeeds.
        const std::size_t wanted = std::min(sizeof buffer, maxBytes - bytes.size());
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            why = path + ": " + std::strerror(errno);
        if (got <= 0)
            break;
        bytes.append(buffer, std::size_t(got));
    }
    ::close(fd);
    // A read that fails midway leaves no partial content with the caller.
    if (!why.empty())
        bytes.clear();
    return why.empty();
}

} // namespace tqm_public
