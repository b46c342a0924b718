#include "CSchemaMigrations.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace tqm_service {

namespace {

// Migration n is kMigrations[n - 1]. Never edit a released migration: append.
// A short migration of a few literals goes in parentheses, so that the joined
// literals read as the one element they are meant to be (clang warns otherwise).
const char *const kMigrations[] = {
    // 1: users, groups, stations, sessions, one-time passwords,
    // identification requests and the audit trail. Times are seconds since
    // the epoch (UTC) except audit.at_ms.
    "CREATE TABLE users ("
    " id @ID@,"
    " login_name TEXT NOT NULL UNIQUE,"
    " display_name TEXT NOT NULL DEFAULT '',"
    " password_hash TEXT,"
    " disabled INTEGER NOT NULL DEFAULT 0,"
    " valid_until BIGINT,"
    " failures INTEGER NOT NULL DEFAULT 0,"
    " locked_until BIGINT,"
    " locked_by_admin INTEGER NOT NULL DEFAULT 0,"
    " any_station INTEGER NOT NULL DEFAULT 1,"
    " created_at BIGINT NOT NULL);"
    "CREATE INDEX users_display_name ON users (display_name);"
    "CREATE TABLE user_groups ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE group_permissions ("
    " group_id INTEGER NOT NULL REFERENCES user_groups (id) ON DELETE CASCADE,"
    " permission TEXT NOT NULL,"
    " PRIMARY KEY (group_id, permission));"
    "CREATE TABLE memberships ("
    " user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,"
    " group_id INTEGER NOT NULL REFERENCES user_groups (id) ON DELETE CASCADE,"
    " PRIMARY KEY (user_id, group_id));"
    "CREATE TABLE user_stations ("
    " user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,"
    " station TEXT NOT NULL,"
    " PRIMARY KEY (user_id, station));"
    "CREATE TABLE sessions ("
    " id @ID@,"
    " user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,"
    " station TEXT NOT NULL,"
    " group_id INTEGER NOT NULL,"
    " started_at BIGINT NOT NULL,"
    " expires_at BIGINT,"
    " note @BYTES@,"
    " UNIQUE (user_id, station));"
    "CREATE TABLE one_time_passwords ("
    " id @ID@,"
    " user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,"
    " station TEXT NOT NULL,"
    " password_hash TEXT NOT NULL,"
    " created_at BIGINT NOT NULL,"
    " expires_at BIGINT NOT NULL,"
    " used_at BIGINT);"
    "CREATE INDEX one_time_passwords_user ON one_time_passwords (user_id, station);"
    "CREATE TABLE identify_requests ("
    " id @ID@,"
    " station TEXT NOT NULL,"
    " requester TEXT NOT NULL,"
    " state TEXT NOT NULL DEFAULT 'queued',"
    " created_at BIGINT NOT NULL,"
    " expires_at BIGINT NOT NULL,"
    " claimed_by TEXT,"
    " claimed_at BIGINT,"
    " finished_at BIGINT,"
    " result_code INTEGER,"
    " user_id BIGINT REFERENCES users (id) ON DELETE SET NULL,"
    " device_tag TEXT,"
    " image @BYTES@,"
    " error_text TEXT,"
    " otp_id BIGINT REFERENCES one_time_passwords (id) ON DELETE SET NULL);"
    "CREATE INDEX identify_requests_station ON identify_requests (station, state);"
    "CREATE TABLE audit ("
    " id @ID@,"
    " at_ms BIGINT NOT NULL,"
    " station TEXT NOT NULL,"
    " user_name @BYTES@ NOT NULL,"
    " name_length INTEGER NOT NULL,"
    " action TEXT NOT NULL,"
    " code INTEGER NOT NULL,"
    " note @BYTES@ NOT NULL);",
    // 2: per station, the face identifications in a row that found no
    // match, and until when identification is refused for the password.
    "CREATE TABLE face_fallback ("
    " station TEXT PRIMARY KEY,"
    " unmatched INTEGER NOT NULL DEFAULT 0,"
    " refused_until BIGINT);",
    // 3: who made an administrative change (the operating-system user running
    // permctl); empty for the rows of logins.
    "ALTER TABLE audit ADD COLUMN actor TEXT NOT NULL DEFAULT '';",
    // 4: face templates, one descriptor per enrolment photo, 128 float32 values
    // (little-endian) of the model named by model; the photo only when the
    // administrator asked to keep it. They go with their user.
    "CREATE TABLE face_templates ("
    " id @ID@,"
    " user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,"
    " model TEXT NOT NULL,"
    " descriptor @BYTES@ NOT NULL,"
    " quality DOUBLE PRECISION NOT NULL,"
    " source TEXT NOT NULL,"
    " photo @BYTES@,"
    " created_at BIGINT NOT NULL);"
    "CREATE INDEX face_templates_model ON face_templates (model, user_id);",
    // 5: the account each audit row resolved to, beside the name as entered,
    // so that a row still names its account after a rename. No reference:
    // the trail outlives a removed user.
    ("ALTER TABLE audit ADD COLUMN user_id BIGINT;"
     "ALTER TABLE audit ADD COLUMN login_name TEXT;"),
    // 6: the indexes that keep lists and clean-ups linear (a user's
    // templates, the one-time passwords and requests by station and by
    // expiry, the users of a station, the audit by time), and the log of
    // changes to who may be identified: each change to a user's faces,
    // state or stations takes the next number of face_change_counter
    // (a locked row, so numbers commit in order) and names the user, so
    // that a terminal reads only what changed since its last number.
    ("CREATE INDEX face_templates_user ON face_templates (user_id);"
     "CREATE INDEX one_time_passwords_station_expiry ON one_time_passwords (station, expires_at);"
     "CREATE INDEX one_time_passwords_expiry ON one_time_passwords (expires_at);"
     "CREATE INDEX identify_requests_expiry ON identify_requests (expires_at);"
     "CREATE INDEX identify_requests_station_created ON identify_requests (station, created_at);"
     "CREATE INDEX user_stations_station ON user_stations (station);"
     "CREATE INDEX audit_at ON audit (at_ms);"
     "CREATE TABLE face_change_counter ("
     " id INTEGER PRIMARY KEY,"
     " seq BIGINT NOT NULL);"
     "INSERT INTO face_change_counter (id, seq) VALUES (1, 0);"
     "CREATE TABLE face_changes ("
     " seq BIGINT PRIMARY KEY,"
     " user_id BIGINT NOT NULL,"
     " at BIGINT NOT NULL);"),
    // 7: refusals that repeat within a window share one row: how many there
    // were and when the last was (at_ms is the first); the index finds the
    // row to count on.
    ("ALTER TABLE audit ADD COLUMN repeat_count INTEGER NOT NULL DEFAULT 1;"
     "ALTER TABLE audit ADD COLUMN last_at_ms BIGINT;"
     "CREATE INDEX audit_repeats ON audit (station, code, user_name, at_ms);"),
};

QString newer(int version)
{
    return QStringLiteral("the store's schema version %1 is newer than this program knows (%2): use a newer"
                          " program with this store")
        .arg(version)
        .arg(CSchemaMigrations::latestVersion());
}

bool run(QSqlDatabase &db, const QString &sql, QString &error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    error = q.lastError().text();
    return false;
}

} // namespace

int CSchemaMigrations::latestVersion()
{
    return int(sizeof kMigrations / sizeof kMigrations[0]);
}

bool CSchemaMigrations::apply(QSqlDatabase &db, bool postgres, bool create, QString &error)
{
    {
        // A current schema is the usual case: one plain read spares the locked
        // transactions. Without the table yet the read fails and the locked way
        // creates it.
        QSqlQuery q(db);
        const bool read = q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) && q.next();
        const int found = read ? q.value(0).toInt() : 0;
        if (read && found == latestVersion())
            return true;
        if (found > latestVersion()) {
            error = newer(found);
            return false;
        }
        if (!read && !create) {
            error = QStringLiteral("the store has no schema: `permctl init` makes it");
            return false;
        }
    }
    const QString begin = postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
    for (int version = 1; version <= latestVersion(); ++version) {
        if (!run(db, begin, error))
            return false;
        // Several stations may open a new store at once: on PostgreSQL an
        // advisory lock orders them, on SQLite BEGIN IMMEDIATE does.
        bool ok = (!postgres || run(db, QStringLiteral("SELECT pg_advisory_xact_lock(4711001)"), error))
            && run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"),
                   error);
        int current = 0;
        if (ok) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
            if (ok && q.next())
                current = q.value(0).toInt();
            else
                error = q.lastError().text();
        }
        if (ok && current > latestVersion()) {
            ok = false;
            error = newer(current);
        }
        if (ok && current < version) {
            QString script = QString::fromLatin1(kMigrations[version - 1]);
            script.replace(QLatin1String("@ID@"),
                           postgres ? QLatin1String("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                    : QLatin1String("INTEGER PRIMARY KEY"));
            script.replace(QLatin1String("@BYTES@"), postgres ? QLatin1String("BYTEA") : QLatin1String("BLOB"));
            // QSQLITE runs one statement per exec, so the script is split.
            const QStringList statements = script.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString &statement : statements) {
                if (!(ok = run(db, statement, error)))
                    break;
            }
            if (ok) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
                q.addBindValue(version);
                if (!(ok = q.exec()))
                    error = q.lastError().text();
            }
        }
        if (!ok) {
            QString ignored;
            run(db, QStringLiteral("ROLLBACK"), ignored);
            return false;
        }
        if (!run(db, QStringLiteral("COMMIT"), error))
            return false;
    }
    return true;
}

} // namespace tqm_service
