/*
 * Issues, looks up and spends one-time passwords as rows that hold a digest and times in seconds.
 * issue() adds a row, find() classifies one without changing it, and consumeStatement() gives the
 * update that marks it used. A find() reserves nothing, so the update tests use and expiry again.
 */
#include "COneTimePasswords.h"

#include "CPermStore.h"

#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

COneTimePasswords::COneTimePasswords(CPermStore &store)
    : m_store(store)
{
}

bool COneTimePasswords::issue(qint64 userId, const QString &station, const QByteArray &digest, qint64 now,
                              qint64 expiresAt, qint64 &id)
{
    id = 0;
    // Counts from expiry, for used rows too: at now = 100000, this station's rows with expires_at
    // below 13600 go.
    if (!m_store.run(QStringLiteral("DELETE FROM one_time_passwords WHERE station = ? AND expires_at < ?"),
                     {station, now - kKeepSeconds}))
        return false;
    return m_store.query(QStringLiteral("INSERT INTO one_time_passwords (user_id, station, password_hash,"
                                        " created_at, expires_at) VALUES (?, ?, ?, ?, ?) RETURNING id"),
                         {userId, station, QString::fromLatin1(digest), now, expiresAt},
                         [&](QSqlQuery &q) {
                             // Without a returned row id stays 0, which makes the call fail.
                             if (q.next())
                                 id = q.value(0).toLongLong();
                         })
        && id != 0;
}

bool COneTimePasswords::find(qint64 userId, const QString &station, const QByteArray &digest, qint64 now,
                             Match &match, qint64 &id)
{
    match = Match::None;
    id = 0;
    return m_store.query(QStringLiteral("SELECT id, expires_at, used_at FROM one_time_passwords"
                                        " WHERE user_id = ? AND station = ? AND password_hash = ?"),
                         {userId, station, QString::fromLatin1(digest)}, [&](QSqlQuery &q) {
                             if (!q.next())
                                 return;
                             // A password whose expires_at equals now is already Spent, matching
                             // the strict comparison in consumeStatement().
                             const bool usable = q.value(2).isNull() && q.value(1).toLongLong() > now;
                             match = usable ? Match::Usable : Match::Spent;
                             if (usable)
                                 id = q.value(0).toLongLong();
                         });
}

QString COneTimePasswords::consumeStatement()
{
    return QStringLiteral("UPDATE one_time_passwords SET used_at = ?"
                          " WHERE id = ? AND used_at IS NULL AND expires_at > ?");
}

} // namespace tqm_service
