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
// stops short of the INTEGER range when nothing locks. which names the row;
// the values are chargeValues() around its own.
QString chargeStatement(const QString &which)
{
    const QString count = QStringLiteral("(CASE WHEN locked_until IS NOT NULL THEN 1"
                                         " WHEN failures >= 2000000000 THEN failures ELSE failures + 1 END)");
    return QStringLiteral("UPDATE users SET failures = %1,"
                          " locked_until = CASE WHEN ? > 0 AND %1 >= ? THEN ? ELSE CAST(NULL AS BIGINT) END"
                          " WHERE %2 AND locked_by_admin = 0 AND (locked_until IS NULL OR locked_until <= ?)"
                          " RETURNING failures, locked_until")
        .arg(count, which);
}

QVariantList chargeValues(const CPermProfile &profile, const QVariantList &which, qint64 now)
{
    const int limit = profile.lockoutFailures;
    return QVariantList{limit, limit, now + profile.lockoutSeconds} + which + QVariantList{now};
}

// Whether the charge in the statement's part charged allows the password
// to be verified; its values are the limit, twice.
const char *const kChargeAllows = "EXISTS (SELECT 1 FROM charged WHERE ? = 0 OR failures <= ?)";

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

bool CPasswordAttempts::start(const QString &name, const QByteArray &digest, qint64 now, SAuditEntry &entry,
                              SAttemptStart &start)
{
    start = SAttemptStart();
    const bool ok = postgres() ? startInOneStatement(name, digest, now, entry, start)
                               : startInSteps(name, digest, now, entry, start);
    if (!ok) {
        start = SAttemptStart();
        return false;
    }
    if (start.match == CPermStore::Match::Found) {
        entry.userId = start.user.id;
        entry.loginName = start.user.loginName;
    }
    return true;
}

// The parts read the store as it was when the statement began: the user
// found is the one findUser finds, before the charge. The charge itself
// tests the lock again on the row as it is, so an attempt that another one
// locked out meanwhile is written as refused (-1013), as in steps.
bool CPasswordAttempts::startInOneStatement(const QString &name, const QByteArray &digest, qint64 now,
                                            SAuditEntry &entry, SAttemptStart &start)
{
    const CPermProfile &profile = m_store.profile();
    const QString code =
        QStringLiteral("(SELECT CASE WHEN %1 THEN -1 ELSE -1013 END)").arg(QLatin1String(kChargeAllows));
    const QString sql =
        QStringLiteral(
            "WITH named AS (SELECT id FROM users WHERE login_name = ?),"
            " target AS (SELECT id FROM named UNION ALL SELECT id FROM users WHERE display_name = ?"
            " AND display_name <> '' AND NOT EXISTS (SELECT 1 FROM named)),"
            " one_time AS (SELECT o.id, o.expires_at, o.used_at FROM one_time_passwords o"
            " WHERE o.user_id IN (SELECT id FROM target) AND o.station = ? AND o.password_hash = ? LIMIT 1),"
            " chargeable AS (SELECT id, login_name FROM users WHERE id IN (SELECT id FROM target)"
            " AND (SELECT COUNT(*) FROM target) = 1 AND locked_by_admin = 0"
            " AND (locked_until IS NULL OR locked_until <= ?) AND NOT EXISTS (SELECT 1 FROM one_time)),"
            " charged AS (%1),"
            " recorded AS (INSERT INTO audit (at_ms, station, user_name, name_length, action, note, actor, user_id,"
            " login_name, code) SELECT CAST(? AS BIGINT), CAST(? AS TEXT), CAST(? AS BYTEA), CAST(? AS INTEGER),"
            " CAST(? AS TEXT), CAST(? AS BYTEA), CAST(? AS TEXT), id, login_name, %2 FROM chargeable RETURNING id),"
            " found AS (SELECT %3 FROM users WHERE id IN (SELECT id FROM target))"
            " SELECT found.*, one_time.id, one_time.expires_at, one_time.used_at, charged.failures,"
            " charged.locked_until, recorded.id, CASE WHEN %4 THEN set_config('synchronous_commit', 'off', true) END"
            " FROM found LEFT JOIN one_time ON TRUE LEFT JOIN charged ON TRUE LEFT JOIN recorded ON TRUE"
            " WHERE %5 ORDER BY found.id")
            .arg(chargeStatement(QStringLiteral("id IN (SELECT id FROM chargeable)")), code,
                 CPermStore::userRowColumns(), QLatin1String(kChargeAllows), CPermStore::deadlineGuard());
    const QVariant oneTime = digest.isEmpty() ? QVariant(QVariant::String) : QVariant(QString::fromLatin1(digest));
    QVariantList values{name, name, profile.station, oneTime, now};
    values << chargeValues(profile, {}, now);
    // The row's id and login name come from the user found.
    values << CPermStore::auditValues(entry).mid(0, 7) << profile.lockoutFailures << profile.lockoutFailures;
    values << profile.station << profile.lockoutFailures << profile.lockoutFailures << m_store.deadline();
    // A connection that the server dropped (a restart, an idle one ended)
    // is found broken by this, the call's first statement: it is tried
    // once more on a new connection, so the call goes on. Should the break
    // have come after its commit, the attempt is charged twice, never less,
    // and the first row stays -1, as a login killed after its charge leaves
    // it.
    int rows = 0;
    if (!m_store.query(sql, values, [&](QSqlQuery &q) {
            while (q.next()) {
                if (++rows > 1)
                    continue;
                start.user = CPermStore::userFromRowWithGroups(q);
                const int c = CPermStore::kUserRowColumns;
                if (!q.value(c).isNull()) {
                    const bool usable = q.value(c + 2).isNull() && q.value(c + 1).toLongLong() > now;
                    start.oneTime = usable ? COneTimePasswords::Match::Usable : COneTimePasswords::Match::Spent;
                    start.oneTimeId = usable ? q.value(c).toLongLong() : 0;
                }
                start.auditId = q.value(c + 5).toLongLong();
                start.charged = start.auditId != 0;
                start.charge.failures = q.value(c + 3).toInt();
                start.charge.lockedUntil = q.value(c + 4).toLongLong();
                start.charge.allowed = allowed(profile, !q.value(c + 3).isNull(), start.charge.failures);
            }
        }))
        return false;
    const CPermStore::Match match = rows == 0 ? CPermStore::Match::NotFound
        : rows == 1                           ? CPermStore::Match::Found
                                              : CPermStore::Match::Ambiguous;
    if (match != CPermStore::Match::Found)
        start = SAttemptStart();
    start.match = match;
    entry.code = start.charge.allowed ? -1 : -1013;
    return true;
}

bool CPasswordAttempts::startInSteps(const QString &name, const QByteArray &digest, qint64 now, SAuditEntry &entry,
                                     SAttemptStart &start)
{
    if (!m_store.findUser(name, start.match, start.user))
        return false;
    const SPermUser &user = start.user;
    if (start.match != CPermStore::Match::Found || user.lockedByAdmin || user.lockedUntil > now)
        return true;
    if (!digest.isEmpty()
        && !COneTimePasswords(m_store).find(user.id, m_store.profile().station, digest, now, start.oneTime,
                                            start.oneTimeId))
        return false;
    if (start.oneTime != COneTimePasswords::Match::None)
        return true;
    entry.userId = user.id;
    entry.loginName = user.loginName;
    start.charged = charge(user.id, now, entry, start.charge, start.auditId);
    return start.charged;
}

bool CPasswordAttempts::charge(qint64 userId, qint64 now, SAuditEntry &entry, SAttemptCharge &charge,
                               qint64 &auditId)
{
    const CPermProfile &profile = m_store.profile();
    charge = SAttemptCharge();
    auditId = 0;
    bool charged = false;
    const bool ok = m_store.transact([&] {
        if (!m_store.query(chargeStatement(QStringLiteral("id = ?")), chargeValues(profile, {userId}, now),
                           [&](QSqlQuery &q) {
                               if (!q.next())
                                   return;
                               charged = !q.value(0).isNull();
                               charge.failures = q.value(0).toInt();
                               charge.lockedUntil = q.value(1).toLongLong();
                           }))
            return false;
        entry.code = allowed(profile, charged, charge.failures) ? -1 : -1013;
        return m_store.appendAudit(entry, &auditId);
    });
    charge.allowed = ok && allowed(profile, charged, charge.failures);
    entry.code = charge.allowed ? -1 : -1013;
    if (!ok) {
        charge = SAttemptCharge();
        auditId = 0;
    }
    return ok;
}

bool CPasswordAttempts::refuse(qint64 auditId)
{
    if (!postgres())
        return m_store.setAuditCode(auditId, -1011);
    // Never tried again on a new connection: the charge committed on this
    // one reached the disk only with this statement's commit.
    bool written = false;
    if (m_store.queryOnce(refuseStatement(), {auditId, m_store.deadline()}, [&](QSqlQuery &q) { written = q.next(); })
        && written)
        return true;
    m_store.amendIfCutOff(QStringLiteral("UPDATE audit SET code = -1 WHERE id = ?"), {auditId});
    return false;
}

bool CPasswordAttempts::prepareAnswers(qint64 auditId)
{
    return !postgres() || (m_store.prepare(refuseStatement()) && m_store.prepare(settleStatement(auditId != 0)));
}

QString CPasswordAttempts::refuseStatement()
{
    return QStringLiteral("UPDATE audit SET code = -1011 WHERE id = ? AND %1 RETURNING id")
        .arg(CPermStore::deadlineGuard());
}

// Each part sees the store as it was when the statement began, and the
// later parts go on what the earlier ones returned: the session opens only
// when the settlement found no lock and the one-time password, if any, was
// spent by this statement. previous tells a renewed session.
QString CPasswordAttempts::settleStatement(bool auditRowKept)
{
    const QString outcome = QStringLiteral("(SELECT code FROM outcome)");
    const QString audit = auditRowKept
        ? QStringLiteral("UPDATE audit SET code = %1 WHERE id = ? RETURNING id").arg(outcome)
        : CPermStore::auditInsert(outcome);
    return QStringLiteral("WITH settled AS (%1 RETURNING id),"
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
             QLatin1String(kSessionConflict), CFaceFallback::resetStatement(), audit, CPermStore::deadlineGuard());
}

bool CPasswordAttempts::settle(const SSettlement &s, SAuditEntry &entry, qint64 &auditId)
{
    if (!postgres())
        return settleInSteps(s, entry, auditId);
    const QString station = m_store.profile().station;
    const int open = s.openSession ? 1 : 0;
    const QString sql = settleStatement(auditId != 0);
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
