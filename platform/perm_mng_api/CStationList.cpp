/*
 * Builds one record per station by merging four queries into a map keyed by station name. Each
 * query fills its own fields, so a station known to one table alone keeps the defaults elsewhere.
 * The first query that fails ends the chain, and the result is then emptied.
 */
#include "CStationList.h"

#include "CPermStore.h"

#include <QMap>
#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

CStationList::CStationList(CPermStore &store)
    : m_store(store)
{
}

bool CStationList::list(qint64 now, const QString &also, QVector<SStationInfo> &out)
{
    QMap<QString, SStationInfo> stations;
    // Finds the station's record or makes a default one, so every query adds to the same record
    // whichever names the station first.
    const auto station = [&](const QString &name) -> SStationInfo & {
        SStationInfo &info = stations[name];
        info.name = name;
        return info;
    };
    station(also);
    const bool ok =
        m_store.query(QStringLiteral("SELECT station, COUNT(*) FROM user_stations GROUP BY station"), {},
                      [&](QSqlQuery &q) {
                          while (q.next())
                              station(q.value(0).toString()).allowedUsers = q.value(1).toInt();
                      })
        && m_store.query(QStringLiteral("SELECT station, SUM(CASE WHEN expires_at IS NULL OR expires_at > ?"
                                        " THEN 1 ELSE 0 END), MAX(started_at) FROM sessions GROUP BY station"),
                         {now},
                         [&](QSqlQuery &q) {
                             while (q.next()) {
                                 // A null expiry counts as open. With now 1000, sessions expiring
                                 // at 900, at 1000 and never give openSessions 1, while lastLogin
                                 // is the newest start of all three.
                                 SStationInfo &info = station(q.value(0).toString());
                                 info.openSessions = q.value(1).toInt();
                                 info.lastLogin = q.value(2).toLongLong();
                             }
                         })
        && m_store.query(QStringLiteral("SELECT station, unmatched, refused_until FROM face_fallback"), {},
                         [&](QSqlQuery &q) {
                             while (q.next()) {
                                 SStationInfo &info = station(q.value(0).toString());
                                 info.faceUnmatched = q.value(1).toInt();
                                 const qint64 until = q.value(2).toLongLong();
                                 // A refusal that has run out reads as none: with now 1000, a
                                 // stored 1000 gives 0 and 1001 stays.
                                 info.faceRefusedUntil = until > now ? until : 0;
                             }
                         })
        && m_store.query(QStringLiteral("SELECT DISTINCT station FROM identify_requests"), {}, [&](QSqlQuery &q) {
               while (q.next())
                   station(q.value(0).toString());
           });
    // QMap iterates in key order, which gives the order by name; on failure no partial list gets
    // out.
    out = ok ? stations.values().toVector() : QVector<SStationInfo>();
    return ok;
}

} // namespace tqm_service
