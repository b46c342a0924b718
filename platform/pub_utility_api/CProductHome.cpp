#include "pub_utility_api/CProductHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace tqm_public {

namespace {

QString homePath()
{
    const QString fromEnv = qEnvironmentVariable("TQM_PRODUCT_HOME");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(QDir(fromEnv).absolutePath());
#ifdef BI_DEFAULT_PRODUCT_HOME
    // A system-wide install: every program of the machine, wherever it
    // lives, shares the one home its packages set up.
    return QStringLiteral(BI_DEFAULT_PRODUCT_HOME);
#else
    if (QCoreApplication::instance())
        return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    return QDir::currentPath();
#endif
}

// The path of an entry of the home as the system knows it: a system-wide
// install links etc, data and log of its home to /etc/biwidget,
// /var/lib/biwidget and /var/log/biwidget, and what the programs print
// (permctl info, hints, log lines) names those real folders.
std::string below(const char *sub)
{
    const QString home = homePath();
    const QString relative = QLatin1String(sub);
    const int slash = relative.indexOf(QLatin1Char('/'));
    const QString top = relative.left(slash);
    const QFileInfo entry(home + QLatin1Char('/') + top);
    QString base = home + QLatin1Char('/') + top;
    if (entry.isSymLink()) {
        const QString target = entry.canonicalFilePath();
        if (!target.isEmpty())
            base = target;
    }
    const QString rest = slash < 0 ? QString() : relative.mid(slash);
    return (base + rest).toStdString();
}

} // namespace

std::string CProductHome::rootDir()
{
    return homePath().toStdString();
}

std::string CProductHome::settingsFile()
{
    return below("etc/settings.ini");
}

std::string CProductHome::loggingFile()
{
    return below("etc/log4cplus.properties");
}

std::string CProductHome::resourceDir()
{
    return below("resource");
}

std::string CProductHome::dataDir()
{
    return below("data");
}

std::string CProductHome::logDir()
{
    return below("log");
}

} // namespace tqm_public
