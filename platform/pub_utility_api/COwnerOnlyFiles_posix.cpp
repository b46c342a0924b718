// POSIX: the modes are given when each entry is made, and set again so that
// no umask narrows or widens them.
#include "pub_utility_api/COwnerOnlyFiles.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tqm_public {

namespace {

mode_t folderMode(COwnerOnlyFiles::Access access)
{
    // The leading 2 is the set-group-ID bit: on Linux, entries made inside take the folder's
    // group, not their creator's.
    return access == COwnerOnlyFiles::Access::OwnerAndGroup ? 02770 : 0700;
}

mode_t fileMode(COwnerOnlyFiles::Access access)
{
    return access == COwnerOnlyFiles::Access::OwnerAndGroup ? 0660 : 0600;
}

} // namespace

bool COwnerOnlyFiles::makeFolder(const std::string &path, Access access)
{
    const mode_t wanted = folderMode(access);
    const QString clean = QDir::cleanPath(QDir(QString::fromStdString(path)).absolutePath());
    QString partial;
    // Builds the path from the root down, so "/a/b" tries /a, then /a/b, and missing parents get
    // the same mode.
    for (const QString &part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(partial);
        if (::mkdir(native.constData(), wanted & 0777) == 0) {
            // mkdir was given the permission bits only; this adds set-group-ID. A folder that
            // already existed keeps its mode.
            if (::chmod(native.constData(), wanted) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // EEXIST also comes for a plain file, so the end of the path must prove to be a folder.
    struct stat st;
    return ::stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool COwnerOnlyFiles::makeFile(const std::string &path, Access access)
{
    const QByteArray native = QFile::encodeName(QString::fromStdString(path));
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode(access));
    // An existing file counts as success, with its content and mode untouched.
    if (fd < 0)
        return errno == EEXIST;
    const bool ok = ::fchmod(fd, fileMode(access)) == 0;
    // close stands first so that it runs even when fchmod failed.
    return ::close(fd) == 0 && ok;
}

bool COwnerOnlyFiles::restrictOpenFile(int descriptor, Access access)
{
    return ::fchmod(descriptor, fileMode(access)) == 0;
}

bool COwnerOnlyFiles::othersMayRead(const std::string &path)
{
    struct stat st;
    // Only a missing file answers no; when stat fails otherwise, the answer is yes.
    if (::stat(QFile::encodeName(QString::fromStdString(path)).constData(), &st) != 0)
        return errno != ENOENT;
    // Group counts as others: 0640 gives true, 0600 false.
    return st.st_mode & (S_IRGRP | S_IROTH);
}

} // namespace tqm_public
