/*
 * Keeps a numbered log of users whose face data changed, so that a reader can catch up from the
 * last number it saw. record() takes a number from the counter row and logs the user under it;
 * since() returns the users logged after a number and tells from gaps in the numbering whether the
 * log is still whole. prune() removes log entries but leaves the counter alone, so numbers are not
 * used again.
 */
#include "CFaceChanges.h"

#include "CPermStore.h"

#include <QDateTime>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

CFaceChanges::CFaceChanges(CPermStore &store)
    : m_store(store)
{
}

bool CFaceChanges::record(qint64 userId)
{
    qint64 seq = 0;
    return m_store.query(QStringLiteral("UPDATE face_change_counter SET seq = seq + 1 WHERE id = 1 RETURNING seq"),
                         {}, [&](QSqlQuery &q) { seq = q.next() ? q.value(0).toLongLong() : 0; })
        && seq > 0
        && m_store.run(QStringLiteral("INSERT INTO face_changes (seq, user_id, at) VALUES (?, ?, ?)"),
                       {seq, userId, QDateTime::currentSecsSinceEpoch()});
}

bool CFaceChanges::latest(qint64 &seq)
{
    seq = 0;
    return m_store.query(QStringLiteral("SELECT seq FROM face_change_counter WHERE id = 1"), {},
                         [&](QSqlQuery &q) { seq = q.next() ? q.value(0).toLongLong() : 0; });
}

bool CFaceChanges::since(qint64 seq, QVector<qint64> &users, qint64 &newest, bool &complete)
{
    users.clear();
    complete = true;
    if (!latest(newest))
        return false;
    if (newest == seq)
        return true;
    if (newest < seq) {
        // A store put back from an older copy: nothing read before counts.
        complete = false;
        return true;
    }
    // Numbers must follow without a gap. From seq 5 to newest 8, rows 6, 7 and 8 bring expected to
    // 9, which is newest + 1. If 6 was pruned, 7 does not match; if all were, expected stays 6 and
    // the last test fails. The bound at newest keeps out changes committed after latest() ran.
    qint64 expected = seq + 1;
    QSet<qint64> seen;
    return m_store.query(QStringLiteral("SELECT seq, user_id FROM face_changes WHERE seq > ? AND seq <= ?"
                                        " ORDER BY seq"),
                         {seq, newest}, [&](QSqlQuery &q) {
                             while (q.next()) {
                                 complete = complete && q.value(0).toLongLong() == expected++;
                                 const qint64 user = q.value(1).toLongLong();
                                 if (!seen.contains(user)) {
                                     seen.insert(user);
                                     users.append(user);
                                 }
                             }
                             complete = complete && expected == newest + 1;
                         });
}

bool CFaceChanges::prune(qint64 before, int &removed)
{
    removed = 0;
    return m_store.run(QStringLiteral("DELETE FROM face_changes WHERE at < ?"), {before}, &removed);
}

} // namespace tqm_service
