/*
 * Writes and reads the audit rows of the store. appendChange() fills in an entry for an
 * administrative change, appendRefusal() first tries to count a repeated refusal on an existing
 * row, and both add new rows through the store's appendAudit(). read() turns a filter into one
 * fixed query and returns the matches in time-line order, together with the repeat counts that
 * appendRefusal() keeps.
 */
#include "CAuditTrail.h"

#include <QDateTime>
#include <QSqlQuery>

namespace tqm_service {

CAuditTrail::CAuditTrail(CPermStore &store)
    : m_store(store)
{
}

bool CAuditTrail::appendChange(const QString &actor, const QString &action, const QByteArray &userName,
                               const QByteArray &note)
{
    SAuditEntry entry;
    entry.atMs = QDateTime::currentMSecsSinceEpoch();
    entry.station = m_store.profile().station;
    // Only the start of an overlong name is kept; nameLength holds the full size, so the cut can
    // be seen.
    entry.userName = userName.left(CPermStore::kMaxAuditName);
    entry.nameLength = userName.size();
    entry.action = action;
    entry.note = note;
    entry.actor = actor;
    return m_store.appendAudit(entry);
}

bool CAuditTrail::appendRefusal(const SAuditEntry &entry)
{
    // The window runs from the first refusal, as at_ms is not moved by a repeat. With 60 s and a
    // first row at 100000 ms, a repeat at 150000 looks for rows after 90000 and is counted; one at
    // 160000 looks for rows after 100000 and gets a new row. A window of 0 gives each refusal its
    // own row.
    const qint64 windowMs = qint64(m_store.profile().auditRepeatWindowS) * 1000;
    if (windowMs > 0) {
        bool counted = false;
        // One statement: of refusals at once, each counts on the row it
        // finds, and none is counted twice (never tried again).
        if (!m_store.queryOnce(
                QStringLiteral("UPDATE audit SET repeat_count = repeat_count + 1, last_at_ms = ?"
                               " WHERE id = (SELECT id FROM audit WHERE station = ? AND code = ? AND user_name = ?"
                               " AND at_ms > ? AND action = ? AND COALESCE(user_id, 0) = ? AND note = ? AND actor = ?"
                               " AND repeat_count < 2000000000 ORDER BY at_ms DESC, id DESC LIMIT 1)"
                               " RETURNING id"),
                {entry.atMs, CPermStore::text(entry.station), entry.code,
                 CPermStore::bytes(entry.userName.left(CPermStore::kMaxAuditName)), entry.atMs - windowMs,
                 entry.action, entry.userId, CPermStore::bytes(entry.note.left(CPermStore::kMaxAuditNote)),
                 CPermStore::text(entry.actor)},
                [&](QSqlQuery &q) { counted = q.next(); }))
            return false;
        // RETURNING yields a row only if the update found one. The limit of 2000000000 keeps the
        // count within the int that read() takes it into; a full row no longer matches and a new
        // one is begun.
        if (counted)
            return true;
    }
    return m_store.appendAudit(entry);
}

bool CAuditTrail::read(const SAuditFilter &filter, QVector<SAuditEntry> &out)
{
    out.clear();
    // One statement text for every filter: a filter that is not set is
    // switched off by its flag.
    const auto on = [](bool set) { return set ? 1 : 0; };
    // The values are bound by position, each flag just before the value or values it switches, so
    // a new condition needs its values at the same place in the list. A time of 0 counts as not
    // set.
    return m_store.query(
        QStringLiteral("SELECT at_ms, station, user_name, name_length, action, code, note, actor, user_id,"
                       " login_name, repeat_count, last_at_ms FROM audit"
                       " WHERE (? = 0 OR user_name = ? OR login_name = ?) AND (? = 0 OR action = ?) AND (? = 0 OR actor = ?)"
                       " AND (? = 0 OR at_ms >= ?) AND (? = 0 OR at_ms < ?)"
                       " AND (? = 0 OR (action IN ('login', 'login-verify', 'login-otp', 'check') AND code NOT IN (0, 2))"
                       " OR (action = 'identify' AND code <> 0))"
                       " ORDER BY id DESC LIMIT ?"),
        {on(!filter.userName.isEmpty()), CPermStore::bytes(filter.userName),
         QString::fromUtf8(filter.userName), on(!filter.action.isEmpty()),
         CPermStore::text(filter.action), on(!filter.actor.isEmpty()), CPermStore::text(filter.actor),
         on(filter.sinceMs != 0), filter.sinceMs, on(filter.untilMs != 0), filter.untilMs,
         on(filter.failedOnly), filter.limit},
        [&](QSqlQuery &q) {
            while (q.next()) {
                SAuditEntry e;
                e.atMs = q.value(0).toLongLong();
                e.station = q.value(1).toString();
                e.userName = q.value(2).toByteArray();
                e.nameLength = q.value(3).toInt();
                e.action = q.value(4).toString();
                e.code = q.value(5).toInt();
                e.note = q.value(6).toByteArray();
                e.actor = q.value(7).toString();
                // NULL reads as 0 here, the same value that COALESCE gives an entry without an
                // account in appendRefusal().
                e.userId = q.value(8).toLongLong();
                e.loginName = q.value(9).toString();
                e.count = q.value(10).toInt();
                e.lastMs = q.value(11).toLongLong();
                // The query runs newest first so that LIMIT keeps the newest; prepending turns
                // them round. With ids 4 to 9 and a limit of 3, it reads 9, 8, 7 and out holds 7,
                // 8, 9.
                out.prepend(e);
            }
        });
}

} // namespace tqm_service
