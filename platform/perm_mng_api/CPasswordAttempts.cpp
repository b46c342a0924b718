#include "CPasswordAttempts.h"

#include "CFaceFallback.h"
#include "COneTimePasswords.h"

#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

namespace {

// One statement tests the lock and counts, so that of many attempts at once
// no more than the limit get through. On the right-hand side every column
// still holds its old value; a lock still in the row has run out. The count
// stops short of the INTEGER range when nothing locks.
QString chargeStatement()
{
    const QString count = QStringLiteral("(CASE WHEN locked_until IS NOT NULL THEN 1"
                                         " WHEN failures >= 2000000000 THEN failures ELSE failures + 1 END)");
    return QStringLiteral("UPDATE users SET failures = %1,"
                          " locked_until = CASE WHEN ? > 0 AND %1 >= ? THEN ? ELSE CAST(NULL AS BIGINT) END"
                          " WHERE id = ? AND locked_by_admin = 0 AND (locked_until IS NULL OR locked_until <= ?)"
                          " RETURNING failures, locked_until")
        .arg(count);
}

QVariantList chargeValues(const CPermProfile &profile, qint64 userId, qint64 now)
{
    const int limit = profile.lockoutFailures;
    return {limit, limit, now + profile.lockoutSeconds, userId, now};
}

// A limit lowered in the settings may leave a count beyond it: such an
// attempt locks the user but is not verified.
bool allowed(const CPermProfile &profile, bool charged, int failures)
{
    return charged && (profile.lockoutFailures == 0 || failures <= profile.lockoutFailures);
}

// The charges after this one stay counted. The lock this attempt set itself
// is lifted; one that others set meanwhile holds.
const char *const kSettleStatement =
    "UPDATE users SET failures = CASE WHEN failures > ? THEN failures - ? ELSE 0 END,"
    " locked_until = CAST(NULL AS BIGINT)"
    " WHERE id = ? AND locked_by_admin = 0 AND (locked_until IS NULL"
    " OR locked_until <= ? OR (locked_until = ? AND failures = ?))";

QVariantList settleValues(const SSettlement &s)
{
    return {s.charge.failures, s.charge.failures, s.userId, s.now, CPermStore::nullable(s.charge.lockedUntil),
            s.charge.failures};
}

const char *const kSessionConflict =
    " ON CONFLICT (user_id, station) DO UPDATE SET group_id = excluded.group_id,"
    " started_at = excluded.started_at, expires_at = excluded.expires_at, note = excluded.note";

} // namespace

CPasswordAttempts::CPasswordAttempts(CPermStore &store)
    : m_store(store)
{
}

bool CPasswordAttempts::postgres() const
{
    return m_store.profile().backend == CPermProfile::Backend::Postgres;
}

bool CPasswordAttempts::charge(qint64 userId, qint64 now, SAuditEntry &entry, SAttemptCharge &charge,
                               qint64 &auditId)
{
    const CPermProfile &profile = m_store.profile();
    charge = SAttemptCharge();
    auditId = 0;
    bool charged = false;
    const auto readCharge = [&](QSqlQuery &q, int column) {
        charged = !q.value(column).isNull();
        charge.failures = q.value(column).toInt();
        charge.lockedUntil = q.value(column + 1).toLongLong();
    };
    bool ok = false;
    if (postgres()) {
        // The row's code comes from the charge in the same statement.
        const QString code = QStringLiteral(
            "(SELECT CASE WHEN EXISTS (SELECT 1 FROM charged WHERE ? = 0 OR failures <= ?) THEN -1 ELSE -1013 END)");
        ok = m_store.queryOnce(QStringLiteral("WITH charged AS (%1), recorded AS (%2)"
                                              " SELECT recorded.id, charged.failures, charged.locked_until"
                                              " FROM recorded LEFT JOIN charged ON TRUE WHERE %3")
                                   .arg(chargeStatement(), CPermStore::auditInsert(code), CPermStore::deadlineGuard()),
                               chargeValues(profile, userId, now) + CPermStore::auditValues(entry)
                                   + QVariantList{profile.lockoutFailures, profile.lockoutFailures, m_store.deadline()},
                               [&](QSqlQuery &q) {
                                   if (!q.next())
                                       return;
                                   auditId = q.value(0).toLongLong();
                                   readCharge(q, 1);
                               })
            && auditId != 0;
    } else {
        ok = m_store.transact([&] {
            if (!m_store.query(chargeStatement(), chargeValues(profile, userId, now), [&](QSqlQuery &q) {
                    if (q.next())
                        readCharge(q, 0);
                }))
                return false;
            entry.code = allowed(profile, charged, charge.failures) ? -1 : -1013;
            return m_store.appendAudit(entry, &auditId);
        });
    }
    charge.allowed = ok && allowed(profile, charged, charge.failures);
    entry.code = charge.allowed ? -1 : -1013;
    if (!ok) {
        charge = SAttemptCharge();
        auditId = 0;
    }
    return ok;
}

bool CPasswordAttempts::settle(const SSettlement &s, SAuditEntry &entry, qint64 &auditId)
{
    if (!postgres())
        return settleInSteps(s, entry, auditId);
    // Each part sees the store as it was when the statement began, and the
    // later parts go on what the earlier ones returned: the session opens
    // only when the settlement found no lock and the one-time password, if
    // any, was spent by this statement. previous tells a renewed session.
    const QString station = m_store.profile().station;
    const int open = s.openSession ? 1 : 0;
    const QString outcome = QStringLiteral("(SELECT code FROM outcome)");
    const QString audit = auditId != 0
        ? QStringLiteral("UPDATE audit SET code = %1 WHERE id = ? RETURNING id").arg(outcome)
        : CPermStore::auditInsert(outcome);
    const QString sql =
        QStringLiteral("WITH settled AS (%1 RETURNING id),"
                       " spent AS (%2 AND ? = 1 AND EXISTS (SELECT 1 FROM settled) RETURNING id),"
                       " opening AS (SELECT 1 FROM settled WHERE ? = 1"
                       " AND (CAST(? AS BIGINT) = 0 OR EXISTS (SELECT 1 FROM spent))),"
                       " previous AS (SELECT 1 FROM sessions WHERE user_id = ? AND station = ?"
                       " AND (expires_at IS NULL OR expires_at > ?)),"
                       " opened AS (INSERT INTO sessions (user_id, station, group_id, started_at, expires_at, note)"
                       " SELECT CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS INTEGER), CAST(? AS BIGINT),"
                       " CAST(? AS BIGINT), CAST(? AS BYTEA) FROM opening%3 RETURNING id),"
                       " allowed AS (%4 AND EXISTS (SELECT 1 FROM opened)),"
                       " outcome AS (SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM settled) THEN -1013"
                       " WHEN ? = 0 THEN CAST(? AS INTEGER) WHEN NOT EXISTS (SELECT 1 FROM opened) THEN -1011"
                       " WHEN EXISTS (SELECT 1 FROM previous) THEN 2 ELSE 0 END AS code),"
                       " audited AS (%5)"
                       " SELECT (SELECT code FROM outcome), (SELECT id FROM audited) WHERE %6")
            .arg(QLatin1String(kSettleStatement), COneTimePasswords::consumeStatement(),
                 QLatin1String(kSessionConflict), CFaceFallback::resetStatement(), audit,
                 CPermStore::deadlineGuard());
    QVariantList values = settleValues(s);
    values << s.now << s.oneTimeId << s.now << open;
    values << open << s.oneTimeId;
    values << s.userId << station << s.now;
    values << s.userId << station << s.groupId << s.now << CPermStore::nullable(s.expiresAt)
           << CPermStore::bytes(entry.note);
    values << station;
    values << open << s.code;
    if (auditId != 0)
        values << auditId;
    else
        values << CPermStore::auditValues(entry);
    values << m_store.deadline();
    qint64 written = 0;
    bool answered = false;
    if (!m_store.queryOnce(sql, values, [&](QSqlQuery &q) {
            if (!q.next())
                return;
            answered = true;
            entry.code = q.value(0).toInt();
            written = q.value(1).toLongLong();
        })) {
        // Told -1, the caller has no session from this attempt.
        if (auditId != 0)
            m_store.amendIfCutOff(QStringLiteral("UPDATE audit SET code = -1 WHERE id = ?"), {auditId});
        if (s.openSession)
            m_store.amendIfCutOff(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND station = ?"
                                                 " AND started_at = ? AND note = ?"),
                                  {s.userId, station, s.now, CPermStore::bytes(entry.note)});
        return false;
    }
    if (!answered || written == 0)
        return false;
    auditId = written;
    return true;
}

bool CPasswordAttempts::settleInSteps(const SSettlement &s, SAuditEntry &entry, qint64 &auditId)
{
    const QString station = m_store.profile().station;
    qint64 written = 0;
    const bool ok = m_store.transact([&] {
        int changed = 0;
        if (!m_store.run(QLatin1String(kSettleStatement), settleValues(s), &changed))
            return false;
        entry.code = changed > 0 ? s.code : -1013;
        if (changed > 0 && s.openSession) {
            int spent = 1;
            if (s.oneTimeId != 0
                && !m_store.run(COneTimePasswords::consumeStatement(), {s.now, s.oneTimeId, s.now}, &spent))
                return false;
            if (spent == 0) {
                entry.code = -1011;
            } else {
                int renewed = 0;
                if (!m_store.run(QStringLiteral("UPDATE sessions SET group_id = ?, started_at = ?, expires_at = ?,"
                                                " note = ? WHERE user_id = ? AND station = ?"
                                                " AND (expires_at IS NULL OR expires_at > ?)"),
                                 {s.groupId, s.now, CPermStore::nullable(s.expiresAt),
                                  CPermStore::bytes(entry.note), s.userId, station, s.now},
                                 &renewed)
                    || (renewed == 0
                        && !m_store.run(QStringLiteral("INSERT INTO sessions (user_id, station, group_id,"
                                                       " started_at, expires_at, note) VALUES (?, ?, ?, ?, ?, ?)")
                                            + QLatin1String(kSessionConflict),
                                        {s.userId, station, s.groupId, s.now, CPermStore::nullable(s.expiresAt),
                                         CPermStore::bytes(entry.note)}))
                    || !m_store.run(CFaceFallback::resetStatement(), {station}))
                    return false;
                entry.code = renewed > 0 ? 2 : 0;
            }
        }
        if (auditId != 0)
            return m_store.setAuditCode(auditId, entry.code);
        return m_store.appendAudit(entry, &written);
    });
    if (ok && written != 0)
        auditId = written;
    return ok;
}

} // namespace tqm_service
