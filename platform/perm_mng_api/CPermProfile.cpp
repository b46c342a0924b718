#include "CPermProfile.h"

#include "CPasswordHasher.h"
#include "pub_utility_api/CProductHome.h"

#include <QDir>
#include <QSettings>
#include <QSysInfo>

namespace tqm_service {

const char *const CPermProfile::kBaseName = "base";

namespace {

QString settingsPath()
{
    return QString::fromStdString(tqm_public::CProductHome::settingsFile());
}

} // namespace

QString CPermProfile::group(const QString &name)
{
    return name == QLatin1String(kBaseName) ? QStringLiteral("perm_mng")
                                            : QStringLiteral("perm_mng.") + name;
}

bool CPermProfile::exists(const QString &name)
{
    if (name == QLatin1String(kBaseName))
        return true;
    // A profile name must stay one INI section name.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    return settings.childGroups().contains(group(name));
}

CPermProfile CPermProfile::load(const QString &name)
{
    QSettings s(settingsPath(), QSettings::IniFormat);
    CPermProfile p;
    p.name = name;

    const QString station = s.value(QStringLiteral("station/name")).toString().trimmed();
    p.station = station.isEmpty() ? QSysInfo::machineHostName() : station;

    s.beginGroup(group(name));
    const QString defaultFile = name == QLatin1String(kBaseName)
        ? QStringLiteral("perm_mng.db")
        : QStringLiteral("perm_mng-%1.db").arg(name);
    const QString file = s.value(QStringLiteral("sqlite_file"), defaultFile).toString();
    p.sqliteFile = QDir(QString::fromStdString(tqm_public::CProductHome::dataDir()))
                       .absoluteFilePath(file);
    p.sqliteBusyTimeoutMs = s.value(QStringLiteral("sqlite_busy_timeout_ms"), 3000).toInt();

    p.pgDatabase = s.value(QStringLiteral("pg_database")).toString();
    if (!p.pgDatabase.isEmpty())
        p.backend = Backend::Postgres;
    p.pgHost = s.value(QStringLiteral("pg_host"), QStringLiteral("localhost")).toString();
    p.pgPort = s.value(QStringLiteral("pg_port"), 5432).toInt();
    p.pgUser = s.value(QStringLiteral("pg_user")).toString();
    p.pgPassword = s.value(QStringLiteral("pg_password")).toString();
    p.pgConnectTimeoutS = qBound(1, s.value(QStringLiteral("pg_connect_timeout_s"), 3).toInt(), 30);
    p.storeRetryMs = qMax(0, s.value(QStringLiteral("store_retry_ms"), 5000).toInt());

    p.hashMemoryBytes =
        s.value(QStringLiteral("hash_memory_kib"), CPasswordHasher::kMinMemoryBytes / 1024)
            .toULongLong() * 1024;
    p.hashIterations =
        s.value(QStringLiteral("hash_iterations"), CPasswordHasher::kMinIterations).toULongLong();

    p.lockoutFailures = qMax(0, s.value(QStringLiteral("lockout_failures"), 5).toInt());
    p.lockoutSeconds = qMax<qint64>(1, s.value(QStringLiteral("lockout_seconds"), 900).toLongLong());
    p.identifyTimeoutS = qBound<qint64>(1, s.value(QStringLiteral("identify_timeout_s"), 30).toLongLong(), 3600);
    p.oneTimePasswordSeconds = qBound<qint64>(1, s.value(QStringLiteral("otp_valid_s"), 60).toLongLong(), 3600);
    p.identifyUnmatchedLimit = qMax(0, s.value(QStringLiteral("identify_unmatched_limit"), 5).toInt());
    p.identifyFallbackSeconds =
        qMax<qint64>(1, s.value(QStringLiteral("identify_fallback_s"), 300).toLongLong());
    p.identifyPictureMaxBytes =
        qBound<qint64>(64, s.value(QStringLiteral("identify_picture_max_kib"), 4096).toLongLong(), 65536) * 1024;
    s.endGroup();
    return p;
}

} // namespace tqm_service
