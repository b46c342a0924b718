/*
 * Counts unmatched face attempts per station and refuses the station for a time once a limit is
 * reached. countUnmatched() does the counting and sets the end of the refusal, refusedUntil() and
 * state() read it, and reset() clears both values. Times are in seconds.
 */
#include "CFaceFallback.h"

#include "CPermStore.h"

#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

CFaceFallback::CFaceFallback(CPermStore &store)
    : m_store(store)
{
}

bool CFaceFallback::refusedUntil(const QString &station, qint64 &until)
{
    until = 0;
    // No row and a NULL both give 0. A time already past is returned as it stands, so the caller
    // has to compare it with the present.
    return m_store.query(QStringLiteral("SELECT refused_until FROM face_fallback WHERE station = ?"), {station},
                         [&](QSqlQuery &q) {
                             if (q.next())
                                 until = q.value(0).toLongLong();
                         });
}

bool CFaceFallback::countUnmatched(const QString &station, qint64 now, int limit, qint64 seconds)
{
    // The update below needs a row to work on; an existing one keeps its count.
    if (!m_store.run(QStringLiteral("INSERT INTO face_fallback (station) VALUES (?) ON CONFLICT (station) DO NOTHING"),
                     {station}))
        return false;
    // As with failed passwords: one statement reads and writes the count,
    // and on the right-hand side every column still holds its old value.
    const QString count = QStringLiteral(
        "(CASE WHEN refused_until IS NOT NULL AND refused_until <= ? THEN 1 ELSE unmatched + 1 END)");
    // %1 stands twice, so now is bound once for each. With limit 3 and 60 seconds, the third
    // attempt at 1000 sets 1060. Another at 1030 counts 4 and moves the end to 1090; one at 1090
    // or later starts again at 1 and clears the time. A limit of 0 counts but sets no refusal.
    return m_store.run(QStringLiteral("UPDATE face_fallback SET unmatched = %1,"
                                      " refused_until = CASE WHEN ? > 0 AND %1 >= ? THEN ?"
                                      " WHEN refused_until IS NOT NULL AND refused_until <= ? THEN NULL"
                                      " ELSE refused_until END WHERE station = ?")
                           .arg(count),
                       {now, limit, now, limit, now + seconds, now, station});
}

bool CFaceFallback::reset(const QString &station)
{
    return m_store.run(resetStatement(), {station});
}

QString CFaceFallback::resetStatement()
{
    // The last condition skips a station with nothing to clear, so that no row is written for it.
    return QStringLiteral("UPDATE face_fallback SET unmatched = 0, refused_until = NULL"
                          " WHERE station = ? AND (unmatched <> 0 OR refused_until IS NOT NULL)");
}

bool CFaceFallback::state(const QString &station, int &unmatched, qint64 &until)
{
    unmatched = 0;
    until = 0;
    return m_store.query(QStringLiteral("SELECT unmatched, refused_until FROM face_fallback WHERE station = ?"),
                         {station}, [&](QSqlQuery &q) {
                             if (q.next()) {
                                 unmatched = q.value(0).toInt();
                                 until = q.value(1).toLongLong();
                             }
                         });
}

} // namespace tqm_service
