#ifndef TQM_SERVICE_CPERMMNGSERVICE_H
#define TQM_SERVICE_CPERMMNGSERVICE_H

#include "CIdentification.h"
#include "COneTimePasswords.h"
#include "CPasswordHasher.h"
#include "CRecentHashes.h"
#include "perm_mng_api/CPermMngApi.h"
#include "perm_mng_service_export.h"

#include <QString>

#include <functional>
#include <memory>

class QTextCodec;

namespace tqm_service {

class CPermStore;
class CStoreThread;
struct SAttemptCharge;
struct SAuditEntry;
struct SIdentifyAnswer;
struct SPermUser;

// Whom a call is made for. The embedded service serves its own process;
// the daemon names the peer the operating system vouched for, whose
// identification runs in the daemon for that peer's connection.
struct SPermCaller
{
    // The peer's operating-system account, recorded as the actor ("by") of
    // the call's audit row; empty in the caller's own process.
    QString osUser;
    CIdentification *identification = nullptr;
    // The length of the user name as entered, when it was cut on its way
    // here; -1: the name is whole.
    qint64 enteredNameLength = -1;
    // A face terminal peer as the requests it claims record it: its
    // account, process and connection.
    QString terminal;
    // What the requester of each identification of this peer's process
    // holds, on any connection: the peer's account and process.
    QString requesterMark;
    // The encoding of the names the caller types, as its process's local
    // encoding is; null: this process's own.
    QTextCodec *nameCodec = nullptr;
};

// The permission service of one profile over its user store. Each calling
// thread gets a connection of its own, closed when the thread ends; the store
// is opened on demand, so a store that was unavailable is used as soon as it
// is back.
class PERM_MNG_SERVICE_EXPORT CPermMngService : public CPermMngApi
{
public:
    // Longest user name, in bytes, that the store accepts.
    static constexpr std::size_t kMaxNameBytes = 256;

    explicit CPermMngService(const QString &profile);
    ~CPermMngService() override;

    int init() override;
    int userLogin(const std::string &userName, const std::string &password, int groupId,
                  int expireTime, const std::string &auditNote, bool verifyOnly) override;
    int startBIdentify() override;
    int getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                           std::string &imageData, std::string &strErr) override;
    int cancelBIdentify() override;
    int checkUserPwd(const std::string &userName, const std::string &password) override;
    int getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups) override;
    int getUserGroups(const SPermCaller &caller, const std::string &userName, std::vector<SUsergIdName> &groups);

    // The same operations for a given caller; the overrides above are these
    // for this process, with this object's identification.
    int userLogin(const SPermCaller &caller, const std::string &userName, const std::string &password, int groupId,
                  int expireTime, const std::string &auditNote, bool verifyOnly);
    int startBIdentify(const SPermCaller &caller);
    int getBIdentifyResult(const SPermCaller &caller, std::string &userName, std::string &tempPwd,
                           std::string &devTag, std::string &imageData, std::string &strErr);
    int cancelBIdentify(const SPermCaller &caller);
    int checkUserPwd(const SPermCaller &caller, const std::string &userName, const std::string &password);
    // A face terminal's side of this station's identification requests
    // (CIdentifyRequests), for the daemon's terminal peers: a request is
    // claimed, answered and released as caller.terminal. 0, or -1 when the
    // store failed. An accepted answer is written to the audit trail with
    // the peer's account and the device it named.
    int claimRequest(const SPermCaller &caller, qint64 &id);
    int requestState(qint64 id, bool &found, QString &state, qint64 &expiresAt);
    int answerRequest(const SPermCaller &caller, qint64 id, SIdentifyAnswer &answer, bool &accepted);
    int releaseRequest(const SPermCaller &caller, qint64 id);
    // Runs work, with this station's name, on the calling thread while
    // caller's process holds request id of this station (claimed on any of
    // its connections, not expired), as a face terminal does whose frames are
    // matched: 0, or -1 when the store failed, the request is not held, or
    // work failed. The check runs where the store work runs (onStore); work
    // reaches the store through withStore, so that a matrix pass of its own
    // keeps the store thread free.
    int withHeldRequest(const SPermCaller &caller, qint64 id, const std::function<bool(const QString &station)> &work);

    // Records that caller asked for what it may not do (what), with -1; the
    // same refusal again is counted on its row (CAuditTrail::appendRefusal).
    void auditRefusal(const SPermCaller &caller, const std::string &what);
    // Carries the identification of caller's process on where it was, after
    // the daemon restarted or the connection was made anew: request is the
    // one the client last knew to run.
    void resumeIdentification(const SPermCaller &caller, qint64 request);
    // The requester of an identification, as the store records it: this
    // host, process and object, and what follows.
    QString requesterName(const QString &suffix) const;

    // Closes the calling thread's connection of this object, as the process
    // ends; the connections of other threads close as their threads end.
    // With one store thread, closes its connection.
    void closeStores();
    // From now on every call's store work runs on one thread of this
    // object's, over one connection, whichever thread calls; password
    // verifications still run side by side, off that thread. For a process
    // that serves many clients (permd); set before the first call.
    void useOneStoreThread();
    // Runs work on this object's store (null when it cannot be opened), on
    // the store thread when there is one.
    int withStore(const std::function<int(CPermStore *)> &work);

private:
    enum class Check { Login, VerifyOnly, Password };

    // This thread's store, opened; null when it cannot be opened.
    CPermStore *store();
    int resolve(CPermStore &store, const std::string &userName, bool utf8First, QTextCodec *local,
                SPermUser &user);
    int lookUp(CPermStore &store, const QString &name, SPermUser &user);
    struct SAttempt;
    // A password attempt (userLogin, checkUserPwd): the store's part before
    // the password with the charge on the store's thread, the verification
    // on the calling thread (or, against the hash the name met last, on a
    // thread of its own during the charge), then the store's part after
    // it. The call's audit row is written with the charge and its code set
    // when answered; an outcome without a charge gets a row of its own.
    int authenticate(const SPermCaller &caller, const std::string &userName, const std::string &password,
                     Check check, int groupId, int expireTime, const QString &action, const std::string &note);
    // The part before the password: resolves the name, refuses a locked
    // user, takes a one-time password, else charges the attempt with its
    // audit row (CPasswordAttempts::start): a.charging when the charge
    // allows the password to be verified; -1013 beyond the limit, -1 when
    // the store failed.
    int begin(CPermStore &store, const std::string &userName, const std::string &password, Check check,
              int groupId, int expireTime, SAttempt &a);
    // The profile's hasher; warns of a stored hash it will never match.
    static CPasswordHasher hasherFor(const CPermStore &store, const SPermUser &user);
    // After a right password: the remaining checks, then the charge settled
    // with, for a login, the session, and the audit row (CPasswordAttempts).
    int admit(CPermStore &store, const SPermUser &user, const SAttemptCharge &charge, Check check, int groupId,
              int expireTime, qint64 oneTimeId, SAuditEntry &entry, qint64 &auditId);
    static int selectGroup(const SPermUser &user, int groupId, int &selected);
    // Keeps the hash that the attempt met for its name's next attempt, or
    // forgets the name's hash when its next attempt would not verify it.
    void rememberHash(const std::string &userName, const QTextCodec *codec, const SAttempt &a, int code);
    void audit(CPermStore &store, SAuditEntry entry, int code);
    SPermCaller ownCaller();
    // Runs work where this object's store work runs: on the store thread,
    // or at once on the calling thread.
    int onStore(const std::function<int()> &work);

    const QString m_profile;
    const unsigned long long m_serial;
    CIdentification m_identification;
    CRecentHashes m_recentHashes;
    std::unique_ptr<CStoreThread> m_storeThread;
};

} // namespace tqm_service

#endif
