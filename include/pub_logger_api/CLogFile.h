#ifndef TQM_PUBLIC_CLOGFILE_H
#define TQM_PUBLIC_CLOGFILE_H

#include "pub_logger_api_export.h"
#include "pub_utility_api/COwnerOnlyFiles.h"

#include <cstdint>
#include <string>

namespace tqm_public {

// One log file open for appending. The log folder is shared by the
// station's group, so whatever sits at the file's name may have been put
// there by another member: the file is opened without following a link and
// must be a regular file with one name, of this process's user or (with the
// group's access) writable by the folder's group. A file that is missing is
// made with the access asked for, whatever the umask. Paths are UTF-8.
class PUB_LOGGER_API_EXPORT CLogFile
{
public:
    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile &) = delete;
    CLogFile &operator=(const CLogFile &) = delete;

    // False with error set (naming the file and why) when it is refused or
    // cannot be opened.
    bool open(const std::string &path, COwnerOnlyFiles::Access access, std::string &error);
    bool isOpen() const { return m_fd >= 0; }
    bool write(const char *data, std::size_t size);
    std::int64_t size() const;
    // True when the file's name still leads to the file this object holds:
    // false once another process rolled it away.
    bool nameLeadsHere() const;
    void close();

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace tqm_public

#endif
