// Windows: a new file inherits the ACLs of the log folder (COwnerOnlyFiles);
// making a symbolic link takes a privilege there, so the file is opened as
// named.
#include "pub_logger_api/CLogFile.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

namespace tqm_public {

CLogFile::~CLogFile()
{
    close();
}

bool CLogFile::open(const std::string &path, COwnerOnlyFiles::Access, std::string &error)
{
    close();
    m_path = path;
    const std::wstring wide = QString::fromStdString(path).toStdWString();
    int fd = -1;
    if (_wsopen_s(&fd, wide.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE)
        != 0) {
        error = "log file " + path + ": " + std::strerror(errno);
        return false;
    }
    m_fd = fd;
    return true;
}

bool CLogFile::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const int written = _write(m_fd, data, static_cast<unsigned int>(size));
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::int64_t CLogFile::size() const
{
    return m_fd >= 0 ? _filelengthi64(m_fd) : 0;
}

bool CLogFile::nameLeadsHere() const
{
    // Windows keeps an open file from being renamed away (no FILE_SHARE_DELETE).
    return m_fd >= 0;
}

void CLogFile::close()
{
    if (m_fd >= 0)
        _close(m_fd);
    m_fd = -1;
}

} // namespace tqm_public
