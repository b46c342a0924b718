#ifndef TQM_SERVICE_CPASSWORDATTEMPTS_H
#define TQM_SERVICE_CPASSWORDATTEMPTS_H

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
// verified, and after a right password settled by a statement that tests
// the lock again. On PostgreSQL each of the two is a single statement in
// autocommit, atomic by itself: one round trip, never tried again on a new
// connection. SQLite, which has no round trips to save, runs the same steps
// as single statements in one transaction.
class PERM_MNG_SERVICE_EXPORT CPasswordAttempts
{
public:
    explicit CPasswordAttempts(CPermStore &store);

    // Charges one attempt and writes entry as its audit row with code -1
    // (still to be answered), or -1013 when the attempt is not allowed: a
    // locked user, or one beyond the profile's limit; the attempt that
    // reaches the limit locks the user, and a lock that has run out starts
    // the count afresh. auditId is the row's id. False, with nothing
    // written, when the store failed.
    bool charge(qint64 userId, qint64 now, SAuditEntry &entry, SAttemptCharge &charge, qint64 &auditId);
    // After a right password: takes back the charges made up to this one,
    // unless the user was locked meanwhile (by other attempts or an
    // administrator: -1013); then, for openSession, spends the one-time
    // password (-1011 when another login spent it first), opens the session
    // (0, or 2 when it renews an unexpired one) and allows face
    // identification at the station again. entry.code is the answer; it is
    // written into the audit row auditId, or as a new row when auditId is 0
    // (auditId is then its id).
    bool settle(const SSettlement &settlement, SAuditEntry &entry, qint64 &auditId);

private:
    bool postgres() const;
    bool settleInSteps(const SSettlement &settlement, SAuditEntry &entry, qint64 &auditId);

    CPermStore &m_store;
};

} // namespace tqm_service

#endif
