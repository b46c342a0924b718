#include "pub_utility_api/CProductHome.h"

#include <QCoreApplication>
#include <QDir>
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

std::string below(const char *sub)
{
    return (homePath() + QLatin1Char('/') + QLatin1String(sub)).toStdString();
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
