/*
 * Lists and ends sessions with one SQL statement each, on a store held by reference that must
 * outlive this object. Both count a session as open while its expiry is null or later than now, so
 * one ended at 100 is no longer listed at 100.
 */
#include "CSessions.h"

#include "CPermStore.h"

#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

CSessions::CSessions(CPermStore &store)
    : m_store(store)
{
}

bool CSessions::open(qint64 now, qint64 userId, QVector<SSession> &out)
{
    out.clear();
    // userId is bound twice: 0 makes the first test true for every row, 7 leaves only user 7's.
    // The left join keeps sessions whose group is gone.
    return m_store.query(
        QStringLiteral("SELECT u.login_name, s.station, s.group_id, g.name, s.started_at, s.expires_at"
                       " FROM sessions s JOIN users u ON u.id = s.user_id"
                       " LEFT JOIN user_groups g ON g.id = s.group_id"
                       " WHERE (s.expires_at IS NULL OR s.expires_at > ?) AND (? = 0 OR s.user_id = ?)"
                       " ORDER BY u.login_name, s.station"),
        {now, userId, userId}, [&](QSqlQuery &q) {
            while (q.next()) {
                SSession s;
                s.loginName = q.value(0).toString();
                s.station = q.value(1).toString();
                s.groupId = q.value(2).toInt();
                s.groupName = q.value(3).toString();
                s.startedAt = q.value(4).toLongLong();
                // A null expiry reads as 0.
                s.expiresAt = q.value(5).toLongLong();
                out.append(s);
            }
        });
}

bool CSessions::end(qint64 userId, const QString &station, qint64 now, int &ended)
{
    // Expired rather than removed: the session still tells the station's
    // and the user's last login.
    ended = 0;
    // The expiry test leaves earlier end times untouched and out of the count.
    return m_store.run(QStringLiteral("UPDATE sessions SET expires_at = ? WHERE user_id = ?"
                                      " AND (? = 0 OR station = ?) AND (expires_at IS NULL OR expires_at > ?)"),
                       {now, userId, station.isEmpty() ? 0 : 1, CPermStore::text(station), now}, &ended);
}

} // namespace tqm_service
