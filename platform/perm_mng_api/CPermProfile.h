#ifndef TQM_SERVICE_CPERMPROFILE_H
#define TQM_SERVICE_CPERMPROFILE_H

#include "perm_mng_service_export.h"

#include <QString>

class QSettings;

namespace tqm_service {

// The settings of one service profile, read from the product home's
// settings.ini. The profile "base" lives in the section [perm_mng] and exists
// even when that section is absent; any other profile NAME lives in
// [perm_mng.NAME] and exists only when that section does.
class PERM_MNG_SERVICE_EXPORT CPermProfile
{
public:
    enum class Backend { Sqlite, Postgres };

    static const char *const kBaseName;

    // True when the profile called name can be loaded.
    static bool exists(const QString &name);
    // Reads the profile's settings as they are now; missing keys take their
    // defaults.
    static CPermProfile load(const QString &name);

    // Every number is clamped to its range (docs/settings.md); a value that
    // is no number takes the default.
    QString name;
    Backend backend = Backend::Sqlite;

    // How long one statement may take, on every connection: waits for a
    // lock, a busy file or a server that does not answer end after it.
    int storeTimeoutMs = 2000;      // 100 to 60000

    QString sqliteFile;             // absolute path of the embedded store
    int sqliteBusyTimeoutMs = 2000; // 0 to storeTimeoutMs: how long a writer waits for another process

    // One host, or a comma-separated list that a connection tries in turn
    // until it reaches a server that takes writes (failover to a promoted
    // standby). The port is one for every host, or a list with one per host.
    QString pgHost;
    QString pgPort;                 // one port, or a comma list matching pg_host's
    QString pgDatabase;
    QString pgUser;
    // From pg_password, or the file pg_password_file; empty: libpq's own
    // password file (PGPASSFILE or ~/.pgpass) may give it.
    QString pgPassword;
    int pgConnectTimeoutS = 2;      // 2 to 30, and at most storeTimeoutMs (but 2 s at least)
    // TLS to the server: libpq's sslmode (empty: libpq's default, for a
    // server on this host only; verify-full for any other), the CA that
    // proves the server, and a client certificate with its key (owner-only)
    // for a login without a password. Absolute paths; empty: none.
    QString pgSslMode;
    QString pgSslRootCert;
    QString pgSslCert;
    QString pgSslKey;
    // A remote server reached without verify-full, as an administrator
    // chose: logged as a warning each time a process opens the store.
    QString tlsWarning;
    // The server ends a connection idle for this long, so that hundreds of
    // stations share the server's connection limit; the next call opens a new
    // one. 0 to 86400; 0: kept for life.
    int pgIdleReleaseS = 60;
    // Why the settings cannot be used as they are (a settings file that
    // others may read holds pg_password, or pg_password_file cannot be read);
    // empty when they can.
    QString refusal;

    // After a failed open, calls answer at once for this long before the
    // store is tried again, so a station whose store is down is not held up
    // by a connect attempt on every poll.
    int storeRetryMs = 5000;        // 0 to 600000

    quint64 hashMemoryBytes = 0;    // hash_memory_kib: 19456 to 262144 KiB
    quint64 hashIterations = 0;     // 2 to 16

    // What a new password must be (see CPasswordPolicy).
    int passwordMinLength = 8;
    int passwordMaxLength = 128;
    QString passwordRefusedFile; // absolute path; empty: no list

    int lockoutFailures = 5;        // 0 to 1000; 0: never lock
    // Refusals of one name with one code at one station within this many
    // seconds of the first share one audit row with a count; 0: a row each.
    int auditRepeatWindowS = 60;    // 0 to 86400
    qint64 lockoutSeconds = 900;    // 1 to 31536000 (a year)

    QString station; // this station's name: the profile's own, else [station] name

    qint64 identifyTimeoutS = 30;         // 1 to 3600: how long a request waits for a terminal's answer
    qint64 oneTimePasswordSeconds = 60;   // 1 to 3600: how long a one-time password is valid
    int identifyUnmatchedLimit = 5;       // 0 to 1000: unmatched identifications in a row; 0: no limit
    qint64 identifyFallbackSeconds = 300; // 1 to 86400: how long starts are then refused
    // 64 KiB to 64 MiB: the largest picture a terminal may store with its
    // answer; a larger one is refused as a fault of the terminal.
    qint64 identifyPictureMaxBytes = 4 * 1024 * 1024;

private:
    static QString group(const QString &name);
    static QString listValue(const QSettings &settings, const QString &key, const QString &fallback);
    // pg_password, or the first line of pg_password_file (relative to the
    // settings' folder); refusal says why neither can be used.
    static void readPassword(const QSettings &s, CPermProfile &p);
    static void readTls(const QSettings &s, CPermProfile &p);
};

} // namespace tqm_service

#endif
