#include "CPermProfile.h"

#include "CPasswordHasher.h"
#include "pub_utility_api/CBoundedSetting.h"
#include "pub_utility_api/COwnerOnlyFiles.h"
#include "pub_utility_api/CProductHome.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>

namespace tqm_service {

const char *const CPermProfile::kBaseName = "base";

namespace {

// A character takes at most four bytes, and the hasher takes at most
// CPasswordHasher::kMaxPasswordBytes.
const int kMaxPasswordLength = int(CPasswordHasher::kMaxPasswordBytes / 4);

constexpr auto bounded = &tqm_public::CBoundedSetting::read;

QString settingsPath()
{
    return QString::fromStdString(tqm_public::CProductHome::settingsFile());
}

bool othersMayRead(const QString &path)
{
    return tqm_public::COwnerOnlyFiles::othersMayRead(path.toStdString());
}

} // namespace

// QSettings reads an unquoted value with commas as a list.
QString CPermProfile::listValue(const QSettings &settings, const QString &key, const QString &fallback)
{
    const QVariant value = settings.value(key, fallback);
    if (value.type() != QVariant::StringList)
        return value.toString().trimmed();
    QStringList items = value.toStringList();
    for (QString &item : items)
        item = item.trimmed();
    return items.join(QLatin1Char(','));
}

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

void CPermProfile::readPassword(const QSettings &s, CPermProfile &p)
{
    // As libpq does with its own password file, a password that others may
    // read is refused rather than used.
    p.pgPassword = s.value(QStringLiteral("pg_password")).toString();
    if (!p.pgPassword.isEmpty()) {
        if (othersMayRead(s.fileName()))
            p.refusal = QStringLiteral("others may read the settings file %1, which holds pg_password: make it"
                                       " readable by its owner only (0600), or use pg_password_file")
                            .arg(s.fileName());
        return;
    }
    const QString file = s.value(QStringLiteral("pg_password_file")).toString();
    if (file.isEmpty())
        return;
    const QString path = QFileInfo(QFileInfo(s.fileName()).absoluteDir(), file).absoluteFilePath();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        p.refusal = QStringLiteral("the password file %1 cannot be read: %2").arg(path, f.errorString());
        return;
    }
    if (othersMayRead(path)) {
        p.refusal = QStringLiteral("others may read the password file %1: make it readable by its owner"
                                   " only (0600)")
                        .arg(path);
        return;
    }
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    p.pgPassword = QString::fromUtf8(line);
    sodium_memzero(line.data(), std::size_t(line.size()));
}

CPermProfile CPermProfile::load(const QString &name)
{
    QSettings s(settingsPath(), QSettings::IniFormat);
    CPermProfile p;
    p.name = name;

    const QString station = s.value(QStringLiteral("station/name")).toString().trimmed();
    p.station = station.isEmpty() ? QSysInfo::machineHostName() : station;

    s.beginGroup(group(name));
    // A host that runs several stations gives each profile its own name.
    const QString ownStation = s.value(QStringLiteral("station")).toString().trimmed();
    if (!ownStation.isEmpty())
        p.station = ownStation;
    const QString defaultFile = name == QLatin1String(kBaseName)
        ? QStringLiteral("perm_mng.db")
        : QStringLiteral("perm_mng-%1.db").arg(name);
    const QString file = s.value(QStringLiteral("sqlite_file"), defaultFile).toString();
    p.sqliteFile = QDir(QString::fromStdString(tqm_public::CProductHome::dataDir()))
                       .absoluteFilePath(file);
    p.storeTimeoutMs = int(bounded(s, "store_timeout_ms", 2000, 100, 60000));
    p.sqliteBusyTimeoutMs = int(bounded(s, "sqlite_busy_timeout_ms", p.storeTimeoutMs, 0, p.storeTimeoutMs));

    p.pgDatabase = s.value(QStringLiteral("pg_database")).toString();
    if (!p.pgDatabase.isEmpty())
        p.backend = Backend::Postgres;
    p.pgHost = listValue(s, QStringLiteral("pg_host"), QStringLiteral("localhost"));
    p.pgPort = listValue(s, QStringLiteral("pg_port"), QStringLiteral("5432"));
    p.pgUser = s.value(QStringLiteral("pg_user")).toString();
    // Within the store's timeout too, but never below libpq's least, 2 s.
    p.pgConnectTimeoutS =
        int(qMin<qint64>(bounded(s, "pg_connect_timeout_s", 2, 2, 30), qMax(2, (p.storeTimeoutMs + 999) / 1000)));
    p.pgIdleReleaseS = int(bounded(s, "pg_idle_release_s", 60, 0, 86400));
    readPassword(s, p);
    p.storeRetryMs = int(bounded(s, "store_retry_ms", 5000, 0, 600000));

    p.hashMemoryBytes = quint64(bounded(s, "hash_memory_kib", CPasswordHasher::kMinMemoryBytes / 1024,
                                        CPasswordHasher::kMinMemoryBytes / 1024,
                                        CPasswordHasher::kMaxMemoryBytes / 1024))
        * 1024;
    p.hashIterations = quint64(bounded(s, "hash_iterations", CPasswordHasher::kMinIterations,
                                       CPasswordHasher::kMinIterations, CPasswordHasher::kMaxIterations));

    p.passwordMinLength = int(bounded(s, "password_min_length", 8, 1, kMaxPasswordLength));
    p.passwordMaxLength = int(bounded(s, "password_max_length", 128, p.passwordMinLength, kMaxPasswordLength));
    const QString refused = s.value(QStringLiteral("password_refused_file")).toString();
    // Relative to the folder of the settings, where the list is kept.
    p.passwordRefusedFile = refused.isEmpty() ? QString() : QFileInfo(settingsPath()).dir().absoluteFilePath(refused);

    p.lockoutFailures = int(bounded(s, "lockout_failures", 5, 0, 1000));
    p.lockoutSeconds = bounded(s, "lockout_seconds", 900, 1, 365 * 24 * 3600);
    p.identifyTimeoutS = bounded(s, "identify_timeout_s", 30, 1, 3600);
    p.oneTimePasswordSeconds = bounded(s, "otp_valid_s", 60, 1, 3600);
    p.identifyUnmatchedLimit = int(bounded(s, "identify_unmatched_limit", 5, 0, 1000));
    p.identifyFallbackSeconds = bounded(s, "identify_fallback_s", 300, 1, 24 * 3600);
    p.identifyPictureMaxBytes = bounded(s, "identify_picture_max_kib", 4096, 64, 65536) * 1024;
    s.endGroup();
    return p;
}

} // namespace tqm_service
