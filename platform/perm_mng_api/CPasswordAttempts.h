#ifndef TQM_SERVICE_CPASSWORDATTEMPTS_H
#define TQM_SERVICE_CPASSWORDATTEMPTS_H

#include "COneTimePasswords.h"
#include "CPermStore.h"
#include "perm_mng_service_export.h"

namespace tqm_service {

// One password attempt charged against a user's lockout before it is
// verified.
struct SAttemptCharge
{
    bool allowed = false;   // within the limit: the password may be verified
    int failures = 0;       // the count with this attempt
    qint64 lockedUntil = 0; // set when this attempt reached the limit
};

// What the store said of a password attempt's name before its password is
// verified (CPasswordAttempts::start).
struct SAttemptStart
{
    CPermStore::Match match = CPermStore::Match::NotFound;
    SPermUser user; // the user found, as before the charge
    COneTimePasswords::Match oneTime = COneTimePasswords::Match::None;
    qint64 oneTimeId = 0; // a usable one-time password
    // The attempt's charge and its audit row: set for a user found, not
    // locked, whose password is no one-time password of this station.
    bool charged = false;
    SAttemptCharge charge;
    qint64 auditId = 0;
};

// What a right password is to get once its attempt is settled.
struct SSettlement
{
    qint64 userId = 0;
    qint64 now = 0;
    SAttemptCharge charge;    // the charge to take back
    int code = 0;             // the answer while no lock holds
    bool openSession = false; // code 0: open or renew the session at the profile's station
    int groupId = 0;
    qint64 expiresAt = 0; // 0: the session does not expire
    qint64 oneTimeId = 0; // the one-time password the session spends; 0: none
};

// Password attempts in the store, each with the audit row of its call: an
// attempt is charged against the user's lockout before the password is
// verified, and after the password either refused or, when right, settled
// by a statement that tests the lock again. On PostgreSQL the name's lookup
// with the charge, and the settlement, are a single statement each in
// autocommit, atomic by itself: one round trip each, never tried again on a
// new connection. SQLite, which has no round trips to save, runs the same
// steps as single statements, the charge and the settlement each in one
// transaction.
//
// A PostgreSQL charge that lets the password be verified commits without
// waiting for its write-ahead log to reach the disk (synchronous_commit off
// for that transaction alone): the password's outcome is told only after a
// later statement of the attempt, on the same connection, has committed
// with the profile's durability (the refusal or the settlement), and that
// commit's flush carries the charge's log with it, which comes before it.
// A server that crashes meanwhile ends the connection, so the attempt is
// answered -1, whether the charge outlived the crash or not.
class PERM_MNG_SERVICE_EXPORT CPasswordAttempts
{
public:
    explicit CPasswordAttempts(CPermStore &store);

    // Resolves name as CPermStore::findUser does and, for a user found who
    // is not locked at now and whose password (digest, empty when none is
    // to be looked up) is no one-time password of this station, charges one
    // attempt and writes entry as its audit row with code -1 (still to be
    // answered), or -1013 when the attempt is not allowed: a user locked
    // meanwhile, or one beyond the profile's limit; the attempt that reaches
    // the limit locks the user, and a lock that has run out starts the count
    // afresh. entry gets the user's id and login name. False, with nothing
    // written, when the store failed.
    bool start(const QString &name, const QByteArray &digest, qint64 now, SAuditEntry &entry, SAttemptStart &start);
    // After a wrong password: the charge stays, its row gets -1011.
    bool refuse(qint64 auditId);
    // After a right password: takes back the charges made up to this one,
    // unless the user was locked meanwhile (by other attempts or an
    // administrator: -1013); then, for openSession, spends the one-time
    // password (-1011 when another login spent it first), opens the session
    // (0, or 2 when it renews an unexpired one) and allows face
    // identification at the station again. entry.code is the answer; it is
    // written into the audit row auditId, or as a new row when auditId is 0
    // (auditId is then its id).
    bool settle(const SSettlement &settlement, SAuditEntry &entry, qint64 &auditId);
    // Prepares on this connection the statements that refuse or settle the
    // attempt of row auditId, for the time its password is verified on
    // another thread: the answer is then one round trip on a connection
    // that is new. False when the store failed; true on SQLite, which has
    // no round trips to save.
    bool prepareAnswers(qint64 auditId);

private:
    static QString refuseStatement();
    static QString settleStatement(bool auditRowKept);
    bool postgres() const;
    bool startInOneStatement(const QString &name, const QByteArray &digest, qint64 now, SAuditEntry &entry,
                             SAttemptStart &start);
    bool startInSteps(const QString &name, const QByteArray &digest, qint64 now, SAuditEntry &entry,
                      SAttemptStart &start);
    bool charge(qint64 userId, qint64 now, SAuditEntry &entry, SAttemptCharge &charge, qint64 &auditId);
    bool settleInSteps(const SSettlement &settlement, SAuditEntry &entry, qint64 &auditId);

    CPermStore &m_store;
};

} // namespace tqm_service

#endif
