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
QString below(const QString &relative)
{
    const QString home = homePath();
    const QString clean = QDir::cleanPath(relative);
    const int slash = clean.indexOf(QLatin1Char('/'));
    const QString top = clean.left(slash);
    const QFileInfo entry(home + QLatin1Char('/') + top);
    QString base = home + QLatin1Char('/') + top;
    if (entry.isSymLink()) {
        const QString target = entry.canonicalFilePath();
        if (!target.isEmpty())
            base = target;
    }
    return slash < 0 ? base : base + clean.mid(slash);
}

std::string below(const char *sub)
{
    return below(QLatin1String(sub)).toStdString();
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

std::string CProductHome::path(const std::string &relative)
{
    return below(QString::fromStdString(relative)).toStdString();
}

} // namespace tqm_public
