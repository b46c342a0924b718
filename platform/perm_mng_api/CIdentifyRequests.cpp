/*
 * Passes identification requests between the processes that ask and the terminals that answer,
 * using one table as the queue. A request goes from queued to claimed to done to delivered; it can
 * be cancelled before delivery, and it can expire while queued or claimed. Each transition is an
 * UPDATE that names the expected old state, and the number of changed rows tells whether this
 * caller made it. The boolean returned speaks only of the store, so a lost race returns true with
 * the out flag unset. expire(), take() and linkPassword() open no transaction themselves, so that
 * a caller can join them with its own writes.
 */
#include "CIdentifyRequests.h"

#include "CPermStore.h"

#include <QSqlQuery>
#include <QVariant>

namespace tqm_service {

// These words are stored in the rows and compared there, so changing one would strand the requests
// already in the table. An expired request has no state of its own: it ends as delivered with
// result code 1.
const char *const CIdentifyRequests::kQueued = "queued";
const char *const CIdentifyRequests::kClaimed = "claimed";
const char *const CIdentifyRequests::kDone = "done";
const char *const CIdentifyRequests::kDelivered = "delivered";
const char *const CIdentifyRequests::kCancelled = "cancelled";
const char *const CIdentifyRequests::kPictureTooLarge = "人脸识别终端的图片过大:%1 字节,上限 %2 字节";
const char *const CIdentifyRequests::kUserNotInStore = "终端识别出的用户%1不在用户库中";

namespace {

QString latin(const char *state)
{
    return QString::fromLatin1(state);
}

} // namespace

CIdentifyRequests::CIdentifyRequests(CPermStore &store)
    : m_store(store)
{
}

// The cleanup goes by age alone, whatever the state, and touches only this station's rows. Both
// statements share a transaction, so a failed insert also undoes the cleanup.
bool CIdentifyRequests::queue(const QString &station, const QString &requester, qint64 now, qint64 expiresAt,
                              qint64 &id)
{
    id = 0;
    return m_store.transact([&] {
        // Old requests go with the next one, so the table stays small.
        if (!m_store.run(QStringLiteral("DELETE FROM identify_requests WHERE station = ? AND created_at < ?"),
                         {station, now - kKeepSeconds}))
            return false;
        // The new id comes back from the insert itself, so no second query is needed that could
        // pick up another process's row. An id of 0 counts as failure, because callers use 0 for
        // "no request".
        return m_store.query(QStringLiteral("INSERT INTO identify_requests (station, requester, state, created_at,"
                                            " expires_at) VALUES (?, ?, ?, ?, ?) RETURNING id"),
                             {station, CPermStore::text(requester), latin(kQueued), now, expiresAt},
                             [&](QSqlQuery &q) {
                                 if (q.next())
                                     id = q.value(0).toLongLong();
                             })
            && id != 0;
    });
}

// A request that is unknown, already delivered or already cancelled is no error: the call returns
// true and cancelled stays false.
bool CIdentifyRequests::cancel(qint64 id, qint64 now, bool &cancelled)
{
    cancelled = false;
    int changed = 0;
    return m_store.transact([&] {
        // An answer nobody took yet goes too: its picture is dropped.
        if (!m_store.run(QStringLiteral("UPDATE identify_requests SET state = ?, finished_at = ?, image = NULL"
                                        " WHERE id = ? AND state IN (?, ?, ?)"),
                         {latin(kCancelled), now, id, latin(kQueued), latin(kClaimed), latin(kDone)}, &changed))
            return false;
        cancelled = changed > 0;
        return true;
    });
}

// A missing row is a success with found false, an empty state and time 0. Callers must look at the
// return value first, since the out values are filled from the query's callback.
bool CIdentifyRequests::state(qint64 id, bool &found, QString &state, qint64 &expiresAt)
{
    return m_store.query(QStringLiteral("SELECT state, expires_at FROM identify_requests WHERE id = ?"), {id},
                         [&](QSqlQuery &q) {
                             found = q.next();
                             state = found ? q.value(0).toString() : QString();
                             expiresAt = found ? q.value(1).toLongLong() : 0;
                         });
}

bool CIdentifyRequests::requester(qint64 id, bool &found, QString &requester)
{
    return m_store.query(QStringLiteral("SELECT requester FROM identify_requests WHERE id = ?"), {id},
                         [&](QSqlQuery &q) {
                             found = q.next();
                             requester = found ? q.value(0).toString() : QString();
                         });
}

// The UPDATE checks state and deadline itself. If a terminal answers between the caller's last
// look and this statement, the row is already done, nothing changes and the answer survives. The
// request goes straight to delivered because the caller that ended it reports the timeout itself.
bool CIdentifyRequests::expire(qint64 id, qint64 now, const QString &errorText, bool &ended)
{
    int changed = 0;
    if (!m_store.run(QStringLiteral("UPDATE identify_requests SET state = ?, result_code = 1, error_text = ?,"
                                    " finished_at = ? WHERE id = ? AND state IN (?, ?) AND expires_at <= ?"),
                     {latin(kDelivered), errorText, now, id, latin(kQueued), latin(kClaimed), now}, &changed))
        return false;
    ended = changed > 0;
    return true;
}

// Reads the answer first and then claims it by the change from done to delivered. Two processes
// may both read it, but only the one whose UPDATE changes the row gets taken. The answer may be
// filled even when taken is false, so it must not be used then.
bool CIdentifyRequests::take(qint64 id, qint64 now, SIdentifyAnswer &answer, bool &taken)
{
    taken = false;
    bool found = false;
    // u.id, not r.user_id: a user removed meanwhile is no user, even where
    // the removal did not clear the reference.
    if (!m_store.query(QStringLiteral("SELECT r.result_code, u.id, u.login_name, r.device_tag, r.image,"
                                      " r.error_text FROM identify_requests r"
                                      " LEFT JOIN users u ON u.id = r.user_id WHERE r.id = ? AND r.state = ?"),
                       {id, latin(kDone)}, [&](QSqlQuery &q) {
                           if (!(found = q.next()))
                               return;
                           answer.code = q.value(0).toInt();
                           // The join yields NULL when the user no longer exists, which becomes 0
                           // here; callers treat 0 as "no user".
                           answer.userId = q.value(1).toLongLong();
                           answer.userName = q.value(2).toString();
                           answer.deviceTag = q.value(3).toString();
                           answer.image = q.value(4).toByteArray();
                           answer.errorText = q.value(5).toString();
                       }))
        return false;
    if (!found)
        return true;
    int changed = 0;
    // The picture is dropped from the table on delivery; from then on the caller's answer holds
    // it.
    if (!m_store.run(QStringLiteral("UPDATE identify_requests SET state = ?, image = NULL, finished_at = ?"
                                    " WHERE id = ? AND state = ?"),
                     {latin(kDelivered), now, id, latin(kDone)}, &changed))
        return false;
    taken = changed > 0;
    return true;
}

// Notes which one-time password came out of the request. It belongs in the transaction that issues
// the password, so that neither is stored without the other.
bool CIdentifyRequests::linkPassword(qint64 id, qint64 passwordId)
{
    return m_store.run(QStringLiteral("UPDATE identify_requests SET otp_id = ? WHERE id = ?"), {passwordId, id});
}

// Hands out the station's oldest queued request that has not expired. True with id 0 means there
// is nothing to do, or that another terminal was faster.
bool CIdentifyRequests::claimNext(const QString &station, const QString &terminal, qint64 now, qint64 &id)
{
    id = 0;
    const QString select = QStringLiteral("SELECT id FROM identify_requests WHERE station = ? AND state = ?"
                                          " AND expires_at > ? ORDER BY id LIMIT 1");
    // Terminals poll often: a look without a lock comes first, so that an
    // empty queue costs no write lock.
    qint64 candidate = 0;
    // Sets candidate back to 0 when no row is found, so the second look below cannot go on with an
    // id left over from the first.
    const auto first = [&](QSqlQuery &q) { candidate = q.next() ? q.value(0).toLongLong() : 0; };
    if (!m_store.query(select, {station, latin(kQueued), now}, first))
        return false;
    if (candidate == 0)
        return true;
    const bool postgres = m_store.profile().backend == CPermProfile::Backend::Postgres;
    return m_store.transact([&] {
        // The row may have gone since the first look, so it is selected again inside the
        // transaction. On PostgreSQL, rows locked by another terminal are passed over instead of
        // waited for: while one terminal is claiming request 7, a second one can get request 8.
        if (!m_store.query(postgres ? select + QStringLiteral(" FOR UPDATE SKIP LOCKED") : select,
                           {station, latin(kQueued), now}, first))
            return false;
        if (candidate == 0)
            return true;
        int changed = 0;
        if (!m_store.run(QStringLiteral("UPDATE identify_requests SET state = ?, claimed_by = ?,"
                                        " claimed_at = ? WHERE id = ? AND state = ?"),
                         {latin(kClaimed), terminal, now, candidate, latin(kQueued)}, &changed))
            return false;
        // The id is given out only if the row was still queued when updated, so a request is not
        // handed to two terminals.
        if (changed > 0)
            id = candidate;
        return true;
    });
}

// Puts a claimed request back for any terminal of the station. Only the claiming terminal can do
// so, and otherwise nothing changes. The deadline stays as it was, so a released request gets no
// extra time.
bool CIdentifyRequests::release(qint64 id, const QString &terminal)
{
    return m_store.transact([&] {
        return m_store.run(QStringLiteral("UPDATE identify_requests SET state = ?, claimed_by = NULL,"
                                          " claimed_at = NULL WHERE id = ? AND state = ? AND claimed_by = ?"),
                           {latin(kQueued), id, latin(kClaimed), terminal});
    });
}

bool CIdentifyRequests::heldBy(qint64 id, const QString &station, const QString &mark, qint64 now, bool &held)
{
    held = false;
    return m_store.query(QStringLiteral("SELECT claimed_by FROM identify_requests WHERE id = ? AND station = ? AND"
                                        " state = ? AND expires_at > ?"),
                         {id, station, latin(kClaimed), now}, [&](QSqlQuery &q) {
                             // The mark has only to occur within the claimant's name. The test for
                             // an empty mark is needed because an empty text is contained in every
                             // name.
                             held = q.next() && !mark.isEmpty() && q.value(0).toString().contains(mark);
                         });
}

// Changes the caller's answer as well: when the picture or the user is not accepted, its code
// becomes 3 and its text gives the reason, so the terminal side sees what was stored.
bool CIdentifyRequests::answer(qint64 id, const QString &terminal, qint64 now, SIdentifyAnswer &answer,
                               bool &accepted)
{
    accepted = false;
    return m_store.transact([&] {
        // Starts as a typed null, so that every answer except a match with a known user stores
        // NULL as its user.
        QVariant userId(QVariant::LongLong);
        const qint64 maxPicture = m_store.profile().identifyPictureMaxBytes;
        // A picture of exactly the limit is still accepted: with a limit of 1000 bytes, 1000 pass
        // and 1001 do not. The check applies to every code, so an unmatched answer with too large
        // a picture also becomes 3 and is then not counted as unmatched.
        if (answer.image.size() > maxPicture) {
            // Refused whole: no part of the picture, nor the user, is stored.
            answer.code = 3;
            answer.errorText = QString::fromUtf8(kPictureTooLarge)
                                   .arg(answer.image.size())
                                   .arg(maxPicture);
            answer.image.clear();
        }
        // Terminals name the user by login name, which is resolved to an id here. The code is
        // tested after the picture check, so a refused answer skips the lookup.
        if (answer.code == 0) {
            if (!m_store.query(QStringLiteral("SELECT id FROM users WHERE login_name = ?"), {answer.userName},
                               [&](QSqlQuery &user) {
                                   if (user.next())
                                       userId = user.value(0);
                               }))
                return false;
            if (userId.isNull()) {
                answer.code = 3;
                answer.errorText = QString::fromUtf8(kUserNotInStore).arg(answer.userName);
            }
        }
        int changed = 0;
        // Accepted only from the terminal that holds the claim. After a cancellation or an expiry
        // the row is no longer claimed, so a late answer changes nothing and accepted stays false.
        // The deadline itself is not tested: an answer that arrives past it still counts as long
        // as nobody has expired the request.
        if (!m_store.run(QStringLiteral("UPDATE identify_requests SET state = ?, result_code = ?, user_id = ?,"
                                        " device_tag = ?, image = ?, error_text = ?, finished_at = ?"
                                        " WHERE id = ? AND state = ? AND claimed_by = ?"),
                         {latin(kDone), answer.code, userId, CPermStore::text(answer.deviceTag),
                          CPermStore::bytes(answer.image), CPermStore::text(answer.errorText), now, id,
                          latin(kClaimed), terminal},
                         &changed))
            return false;
        accepted = changed > 0;
        return true;
    });
}

} // namespace tqm_service
