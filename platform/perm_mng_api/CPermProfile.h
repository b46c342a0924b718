#ifndef TQM_SERVICE_CPERMPROFILE_H
#define TQM_SERVICE_CPERMPROFILE_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

namespace tqm_service {

// The settings of one service profile, read from the product home's
// settings.ini. The profile "base" lives in the section [perm_mng] and exists
// even when that section is absent; any other profile NAME lives in
// [perm_mng.NAME] and exists only when that section does.
class PERM_MNG_API_EXPORT CPermProfile
{
public:
    enum class Backend { Sqlite, Postgres };

    static const char *const kBaseName;

    // True when the profile called name can be loaded.
    static bool exists(const QString &name);
    // Reads the profile's settings as they are now; missing keys take their
    // defaults.
    static CPermProfile load(const QString &name);

    QString name;
    Backend backend = Backend::Sqlite;

    QString sqliteFile;             // absolute path of the embedded store
    int sqliteBusyTimeoutMs = 3000; // how long a writer waits for another process

    QString pgHost;
    int pgPort = 5432;
    QString pgDatabase;
    QString pgUser;
    QString pgPassword;
    int pgConnectTimeoutS = 3;

    // After a failed open, calls answer at once for this long before the
    // store is tried again, so a station whose store is down is not held up
    // by a connect attempt on every poll.
    int storeRetryMs = 5000;

    quint64 hashMemoryBytes = 0;
    quint64 hashIterations = 0;

    int lockoutFailures = 5;     // 0: never lock
    qint64 lockoutSeconds = 900;

    QString station; // this station's name

    qint64 identifyTimeoutS = 30;         // how long a request waits for a terminal's answer
    qint64 oneTimePasswordSeconds = 60;   // how long a one-time password is valid
    int identifyUnmatchedLimit = 5;       // unmatched identifications in a row; 0: no limit
    qint64 identifyFallbackSeconds = 300; // how long starts are then refused
    // The largest picture a terminal may store with its answer; a larger one
    // is refused as a fault of the terminal.
    qint64 identifyPictureMaxBytes = 4 * 1024 * 1024;

private:
    static QString group(const QString &name);
};

} // namespace tqm_service

#endif
