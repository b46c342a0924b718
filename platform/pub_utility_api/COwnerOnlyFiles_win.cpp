// Windows: access lies in ACLs, which new entries inherit from their folder.
#include "pub_utility_api/COwnerOnlyFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace tqm_public {

bool COwnerOnlyFiles::makeFolder(const std::string &path, Access)
{
    return QDir().mkpath(QString::fromStdString(path));
}

bool COwnerOnlyFiles::makeFile(const std::string &path, Access)
{
    const QString name = QString::fromStdString(path);
    if (QFileInfo::exists(name))
        return true;
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace tqm_public
