/*
 * Keeps one number, a timeline, in a small text file for each database system. read() loads it
 * into m_timeline; write() replaces the file and changes the member only after that succeeded.
 * Neither compares the old number with the new one, so the caller decides which timeline is newer.
 */
#include "CStoreGeneration.h"

#include "pub_utility_api/COwnerOnlyFiles.h"
#include "pub_utility_api/CProductHome.h"
#include "pub_utility_api/CTrustedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tqm_service {

CStoreGeneration::CStoreGeneration(const QString &system)
    : m_file(QDir(QString::fromStdString(tqm_public::CProductHome::dataDir()))
                 .absoluteFilePath(QStringLiteral("pg-generation.") + system))
{
}

bool CStoreGeneration::read(QString &error)
{
    m_timeline = 0;
    const std::string path = QFile::encodeName(m_file).toStdString();
    // A missing file counts as nothing seen only if problem() has no complaint about the path;
    // otherwise the read below decides.
    if (tqm_public::CTrustedFile::problem(path).empty() && !QFileInfo::exists(m_file))
        return true;
    std::string bytes;
    std::string why;
    if (!tqm_public::CTrustedFile::read(path, 256, bytes, why)) {
        error = QString::fromLocal8Bit(why.c_str());
        return false;
    }
    bool numeric = false;
    // The trim drops the newline write() adds, so a file holding 7 and a newline gives 7. An empty
    // file is not numeric and fails.
    m_timeline = QString::fromLatin1(bytes.c_str()).trimmed().toLongLong(&numeric);
    if (!numeric) {
        error = QStringLiteral("%1 does not hold a timeline").arg(m_file);
        m_timeline = 0;
        return false;
    }
    return true;
}

bool CStoreGeneration::write(qint64 timeline, QString &error)
{
    using tqm_public::COwnerOnlyFiles;
    const COwnerOnlyFiles::Access access = COwnerOnlyFiles::configuredAccess();
    // A new file renamed over the old one: a link planted at the name is
    // replaced, never followed.
    QSaveFile out(m_file);
    // Nothing secret: every account of the station reads it, whoever wrote
    // it last (root's permctl, a station's program).
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
        | QFileDevice::ReadOther
        | (access == COwnerOnlyFiles::Access::OwnerAndGroup ? QFileDevice::WriteGroup : QFileDevice::Permissions());
    // Stops at the first failure. Until commit() renames the new file into place, the old one
    // stays as it was. The mode is set last, on the final name, so the umask does not narrow it.
    const bool ok = COwnerOnlyFiles::makeFolder(QFileInfo(m_file).absolutePath().toStdString(), access)
        && out.open(QIODevice::WriteOnly)
        && out.write(QByteArray::number(timeline) + '\n') > 0 && out.commit()
        && QFile::setPermissions(m_file, mode);
    if (!ok) {
        error = QStringLiteral("the newest generation of the store cannot be kept in %1: %2")
                    .arg(m_file, out.errorString());
        return false;
    }
    m_timeline = timeline;
    return true;
}

} // namespace tqm_service
