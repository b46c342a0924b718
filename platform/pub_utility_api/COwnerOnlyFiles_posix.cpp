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

bool COwnerOnlyFiles::makeFolder(const std::string &path)
{
    const QString clean = QDir::cleanPath(QDir(QString::fromStdString(path)).absolutePath());
    QString partial;
    for (const QString &part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        partial += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(partial);
        if (::mkdir(native.constData(), 0700) == 0) {
            if (::chmod(native.constData(), 0700) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st;
    return ::stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool COwnerOnlyFiles::makeFile(const std::string &path)
{
    const QByteArray native = QFile::encodeName(QString::fromStdString(path));
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    const bool ok = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace tqm_public
