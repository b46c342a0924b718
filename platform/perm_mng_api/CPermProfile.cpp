/*
 * Turns one profile's section of the settings file into a filled CPermProfile: which store to use,
 * how to reach it, and the limits for passwords, lockout and identification. load drives it: it
 * enters the profile's group in QSettings and hands the same settings object to readPassword and
 * readTls, so their keys are relative to that group. readTls also depends on the host list that
 * load has stored by then. A configuration that must not be used does not stop load; the reason is
 * left in refusal, where the first one found stays, and the caller has to look there.
 */
#include "CPermProfile.h"

#include "CPasswordHasher.h"
#include "ipc/CPermTransport.h"
#include "pub_utility_api/CBoundedSetting.h"
#include "pub_utility_api/COwnerOnlyFiles.h"
#include "pub_utility_api/CProductHome.h"
#include "pub_utility_api/CTrustedFile.h"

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

// Takes the settings, the key, the default, the lowest and the highest value, in that order.
constexpr auto bounded = &tqm_public::CBoundedSetting::read;
// The password is the file's first line; no more than this is read.
constexpr std::size_t kMaxPasswordFile = 4096;

QString settingsPath()
{
    return QString::fromStdString(tqm_public::CProductHome::settingsFile());
}

// Who besides the owner may read path ("its group", "others", "its group
// and others"); empty when no one may. On Windows the file's DACL decides,
// which names no group of the station's.
QString otherReaders(const QString &path)
{
#ifdef Q_OS_WIN
    return tqm_public::COwnerOnlyFiles::othersMayRead(path.toStdString()) ? QStringLiteral("others") : QString();
#else
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    const bool group = p & QFileDevice::ReadGroup, others = p & QFileDevice::ReadOther;
    if (group && others)
        return QStringLiteral("its group and others");
    if (group)
        return QStringLiteral("its group");
    return others ? QStringLiteral("others") : QString();
#endif
}

} // namespace

// QSettings reads an unquoted value with commas as a list.
QString CPermProfile::listValue(const QSettings &settings, const QString &key, const QString &fallback)
{
    // A value written as db1, db2 arrives as a two-item list and leaves as "db1,db2"; calling
    // toString on such a list would give an empty string.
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
    return CPermTransport::section(name);
}

bool CPermProfile::exists(const QString &name)
{
    return CPermTransport::profileExists(name);
}

// Expects s to be inside the profile's group. It leaves a password, a refusal, or neither when no
// password is configured.
void CPermProfile::readPassword(const QSettings &s, CPermProfile &p)
{
    // As libpq does with its own password file, a password that others may
    // read is refused rather than used.
    p.pgPassword = s.value(QStringLiteral("pg_password")).toString();
    if (!p.pgPassword.isEmpty()) {
        const QString readers = otherReaders(s.fileName());
        if (!readers.isEmpty())
            p.refusal = QStringLiteral("%1 may read the settings file %2, which holds pg_password: make it"
                                       " readable by its owner only (0600), or use pg_password_file")
                            .arg(readers, s.fileName());
        // A password in the settings wins: pg_password_file is not looked at when pg_password is
        // set, even if that password was just refused.
        return;
    }
    const QString file = s.value(QStringLiteral("pg_password_file")).toString();
    if (file.isEmpty())
        return;
    // A relative path counts from the settings file's folder, not from the process's working
    // directory; an absolute path is kept as it is.
    const QString path = QFileInfo(QFileInfo(s.fileName()).absoluteDir(), file).absoluteFilePath();
    // Read once from the file opened, never through a link: no other file
    // can be put in its place between the checks and the read.
    std::string bytes;
    std::string why;
    if (!tqm_public::CTrustedFile::read(QFile::encodeName(path).toStdString(), kMaxPasswordFile, bytes, why)) {
        p.refusal = QStringLiteral("the password file %1 cannot be used: %2").arg(path, QString::fromLocal8Bit(why.c_str()));
        return;
    }
    const QString readers = otherReaders(path);
    if (!readers.isEmpty()) {
        p.refusal = QStringLiteral("%1 may read the password file %2: make it readable by its owner"
                                   " only (0600)")
                        .arg(readers, path);
        return;
    }
    // Cuts at the first line feed, then drops carriage returns before it: for "secret\r\nnote" end
    // is 7, then 6, leaving "secret". Without a line feed the whole content is the password. Other
    // spaces are kept, as they may belong to it.
    std::string::size_type end = bytes.find('\n');
    if (end == std::string::npos)
        end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\r')
        --end;
    p.pgPassword = QString::fromUtf8(bytes.data(), int(end));
    // Wipes the raw bytes, including what followed the first line; sodium_memzero is used because
    // a plain memset before the buffer dies may be optimized away. The copy in pgPassword remains.
    sodium_memzero(&bytes[0], bytes.size());
}

// Needs p.pgHost to be set and readPassword to have run, since it sorts the hosts and adds its own
// refusal only when there is none yet.
void CPermProfile::readTls(const QSettings &s, CPermProfile &p)
{
    const QDir folder = QFileInfo(s.fileName()).absoluteDir();
    const auto path = [&](const char *key) {
        const QString value = s.value(QLatin1String(key)).toString().trimmed();
        // An unset key stays empty; resolving it would yield the settings folder itself as the
        // certificate path.
        return value.isEmpty() ? value : QFileInfo(folder, value).absoluteFilePath();
    };
    p.pgSslRootCert = path("pg_sslrootcert");
    p.pgSslCert = path("pg_sslcert");
    p.pgSslKey = path("pg_sslkey");
    // A local socket or loopback never leaves the host; any other server is
    // reached over a network where someone could listen or answer instead.
    QStringList remote;
    // Each entry of the list is judged by itself, so "localhost,db1" leaves db1 in remote, and one
    // remote host is enough to require the strict default below.
    for (const QString &host : p.pgHost.split(QLatin1Char(','))) {
        const QString h = host.trimmed();
        // An empty entry, a path, or an @ name (an abstract socket) means a Unix socket to libpq.
        // The test is on the text alone; no name is resolved.
        const bool local = h.isEmpty() || h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('@'))
            || h == QLatin1String("localhost") || h.startsWith(QLatin1String("127.")) || h == QLatin1String("::1");
        if (!local)
            remote << h;
    }
    const QString mode = s.value(QStringLiteral("pg_sslmode")).toString().trimmed();
    const QStringList modes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                               QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    QString refusal;
    if (mode.isEmpty()) {
        p.pgSslMode = remote.isEmpty() ? QString() : QStringLiteral("verify-full");
    } else if (!modes.contains(mode)) {
        // pgSslMode is left unset here, so a mistyped mode ends in a refusal and not in a weaker
        // connection.
        refusal = QStringLiteral("pg_sslmode %1 is none of %2").arg(mode, modes.join(QStringLiteral(", ")));
    } else {
        p.pgSslMode = mode;
        if (!remote.isEmpty() && mode != QLatin1String("verify-full"))
            p.tlsWarning = QStringLiteral("pg_sslmode=%1 for %2: the server is not proven by its certificate"
                                          " (verify-full, the default for a server on another host, is)")
                               .arg(mode, remote.join(QLatin1Char(',')));
    }
    const QString keyReaders = p.pgSslKey.isEmpty() ? QString() : otherReaders(p.pgSslKey);
    // A bad mode is reported ahead of a readable key file, as only one refusal is kept.
    if (refusal.isEmpty() && !keyReaders.isEmpty())
        refusal = QStringLiteral("%1 may read the key file %2 (pg_sslkey): make it readable by its owner"
                                 " only (0600)")
                      .arg(keyReaders, p.pgSslKey);
    if (p.refusal.isEmpty())
        p.refusal = refusal;
}

CPermProfile CPermProfile::load(const QString &name)
{
    QSettings s(settingsPath(), QSettings::IniFormat);
    CPermProfile p;
    p.name = name;

    // Read before beginGroup, because afterwards the key would be looked up inside the profile's
    // section.
    const QString station = s.value(QStringLiteral("station/name")).toString().trimmed();
    p.station = station.isEmpty() ? QSysInfo::machineHostName() : station;

    s.beginGroup(group(name));
    // A host that runs several stations gives each profile its own name.
    const QString ownStation = s.value(QStringLiteral("station")).toString().trimmed();
    if (!ownStation.isEmpty())
        p.station = ownStation;
    // The base profile gets perm_mng.db, a profile named lab gets perm_mng-lab.db, so that
    // profiles do not share a file by default.
    const QString defaultFile = name == QLatin1String(kBaseName)
        ? QStringLiteral("perm_mng.db")
        : QStringLiteral("perm_mng-%1.db").arg(name);
    const QString file = s.value(QStringLiteral("sqlite_file"), defaultFile).toString();
    p.sqliteFile = QDir(QString::fromStdString(tqm_public::CProductHome::dataDir()))
                       .absoluteFilePath(file);
    // Read first because it caps two later timeouts. For PostgreSQL it is rounded up to seconds:
    // 2500 ms allows (2500 + 999) / 1000 = 3 s, while 100 ms gives 1, raised to 2.
    p.storeTimeoutMs = int(bounded(s, "store_timeout_ms", 2000, 100, 60000));
    p.sqliteBusyTimeoutMs = int(bounded(s, "sqlite_busy_timeout_ms", p.storeTimeoutMs, 0, p.storeTimeoutMs));

    // Naming a database is what selects PostgreSQL; otherwise backend keeps its initial value.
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
    readTls(s, p);
    p.storeRetryMs = int(bounded(s, "store_retry_ms", 5000, 0, 600000));
    p.auditRepeatWindowS = int(bounded(s, "audit_repeat_window_s", 60, 0, 86400));

    // The setting is in KiB and the hasher's limits are in bytes, so the limits are divided by
    // 1024 and the result is multiplied back.
    p.hashMemoryBytes = quint64(bounded(s, "hash_memory_kib", CPasswordHasher::kMinMemoryBytes / 1024,
                                        CPasswordHasher::kMinMemoryBytes / 1024,
                                        CPasswordHasher::kMaxMemoryBytes / 1024))
        * 1024;
    p.hashIterations = quint64(bounded(s, "hash_iterations", CPasswordHasher::kMinIterations,
                                       CPasswordHasher::kMinIterations, CPasswordHasher::kMaxIterations));

    p.passwordMinLength = int(bounded(s, "password_min_length", 8, 1, kMaxPasswordLength));
    // The minimum just read is the lower bound here, so these two lines must keep their order.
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
    // Set in KiB, kept in bytes: the default 4096 becomes 4194304.
    p.identifyPictureMaxBytes = bounded(s, "identify_picture_max_kib", 4096, 64, 65536) * 1024;
    s.endGroup();
    return p;
}

} // namespace tqm_service
