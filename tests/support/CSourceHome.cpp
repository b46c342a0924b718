/*
 * Copies two folders of the home named by an environment variable into a test's directory,
 * stopping at the first failure and leaving what was copied until then.
 */
#include "CSourceHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // With from /a/etc and source /a/etc/x/y.ini, the target is to followed by /x/y.ini.
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        // QFile::copy does not overwrite, so a file already present in the target makes the whole
        // copy fail.
        const bool ok = it.fileInfo().isDir() ? QDir().mkpath(target)
                                              : QFile::copy(source, target);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QString copySourceHome(const QString &home)
{
    const QString source = qEnvironmentVariable("BI_SOURCE_HOME");
    if (source.isEmpty())
        return QStringLiteral("BI_SOURCE_HOME is not set");
    for (const QString &folder : {QStringLiteral("etc"), QStringLiteral("resource")}) {
        if (!copyTree(source + QLatin1Char('/') + folder, home + QLatin1Char('/') + folder))
            return QStringLiteral("cannot copy the product home from %1").arg(source);
    }
    return QString();
}
