#include "CPermMngService.h"

#include "CAuditTrail.h"
#include "CIdentifyRequests.h"
#include "COneTimePassword.h"
#include "COneTimePasswords.h"
#include "CPasswordAttempts.h"
#include "CPasswordHasher.h"
#include "CPermStore.h"
#include "CPermissionNames.h"
#include "CStoreThread.h"
#include "CThreadValue.h"
#include "pub_logger_api/LoggerApi.h"

#include <log4cplus/loggingmacros.h>
#include <sodium.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTextCodec>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace tqm_service {

namespace {

// Sessions longer than this many minutes (ten years) are cut to it.
const int kMaxSessionMinutes = 10 * 366 * 24 * 60;

std::atomic<unsigned long long> g_serial{0};

void logWarning(const QString &message)
{
    bool ok = false;
    log4cplus::Logger logger = tqm_public::getLogger(ok);
    if (ok)
        LOG4CPLUS_WARN(logger, message.toStdString());
}

// Once in a process for each profile: a server on another host that the
// settings reach without proving it.
void warnOfUnprovenServer(const CPermProfile &profile)
{
    if (profile.tlsWarning.isEmpty())
        return;
    static std::mutex mutex;
    static std::set<QString> warned;
    std::lock_guard<std::mutex> lock(mutex);
    if (warned.insert(profile.name).second)
        logWarning(QStringLiteral("permission store of profile %1: %2").arg(profile.name, profile.tlsWarning));
}

// A name that does not decode cleanly, holds a NUL or is too long can name
// no user: the store never holds such a name.
bool decodeName(const std::string &bytes, QTextCodec *codec, QString &name)
{
    if (bytes.size() > CPermMngService::kMaxNameBytes || bytes.find('\0') != std::string::npos)
        return false;
    QTextCodec::ConverterState state;
    name = codec->toUnicode(bytes.data(), int(bytes.size()), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// All but the time and the code, which come when the row is written.
SAuditEntry auditEntry(const CPermStore &store, const SPermCaller &caller, const std::string &userName,
                       const QString &action, const std::string &note)
{
    SAuditEntry entry;
    entry.actor = caller.osUser;
    entry.station = store.profile().station;
    entry.userName = QByteArray(userName.data(), int(qMin<std::size_t>(userName.size(), CPermStore::kMaxAuditName)));
    entry.nameLength = caller.enteredNameLength >= 0 ? int(qMin<qint64>(caller.enteredNameLength, INT_MAX))
                                                     : int(qMin<std::size_t>(userName.size(), INT_MAX));
    entry.action = action;
    entry.note = QByteArray(note.data(), int(qMin<std::size_t>(note.size(), CPermStore::kMaxAuditNote)));
    return entry;
}

} // namespace

CPermMngService::CPermMngService(const QString &profile)
    : m_profile(profile)
    , m_serial(++g_serial)
    , m_identification(requesterName(QString()))
{
}

QString CPermMngService::requesterName(const QString &suffix) const
{
    QString name = QStringLiteral("%1 pid %2 service %3")
                       .arg(QSysInfo::machineHostName())
                       .arg(QCoreApplication::applicationPid())
                       .arg(m_serial);
    if (!suffix.isEmpty())
        name += QLatin1Char(' ') + suffix;
    return name;
}

SPermCaller CPermMngService::ownCaller()
{
    SPermCaller caller;
    caller.identification = &m_identification;
    return caller;
}

CPermMngService::~CPermMngService()
{
    closeStores();
}

namespace {

// Each thread's connections, one per service object (by its serial, never
// reused), closed on that thread when it ends: Qt SQL connections belong to
// the thread that made them, and a new thread never inherits a dead one's.
struct SThreadStores
{
    std::map<unsigned long long, std::unique_ptr<CPermStore>> stores;
    // Why each store of this thread is not available, as last warned.
    std::map<unsigned long long, QString> warned;
};

CThreadValue<SThreadStores> &threadStores()
{
    static auto *const stores = new CThreadValue<SThreadStores>;
    return *stores;
}

} // namespace

void CPermMngService::closeStores()
{
    onStore([this] {
        SThreadStores *own = threadStores().find();
        if (!own)
            return 0;
        own->stores.erase(m_serial);
        own->warned.erase(m_serial);
        // The thread's maps go with its last store. The main thread ends
        // with the process, where nothing destroys them: its services are
        // closed while Qt is up (getPermMngInstance's registry as the
        // application object goes, the others as they are destroyed), and
        // so its maps are gone before Qt SQL's registries.
        if (own->stores.empty() && own->warned.empty())
            threadStores().reset();
        return 0;
    });
}

void CPermMngService::useOneStoreThread()
{
    m_storeThread.reset(new CStoreThread);
}

int CPermMngService::onStore(const std::function<int()> &work)
{
    if (!m_storeThread)
        return work();
    int code = -1;
    m_storeThread->run([&] { code = work(); });
    return code;
}

int CPermMngService::withStore(const std::function<int(CPermStore *)> &work)
{
    return onStore([&] { return work(store()); });
}

CPermStore *CPermMngService::store()
{
    SThreadStores &own = threadStores().local();
    std::unique_ptr<CPermStore> &slot = own.stores[m_serial];
    if (!slot) {
        static std::atomic<unsigned long long> connections{0};
        slot.reset(new CPermStore(m_profile, QStringLiteral("perm_mng/%1/%2/%3")
                                                 .arg(m_profile)
                                                 .arg(m_serial)
                                                 .arg(++connections)));
    }
    CPermStore *store = slot.get();
    const bool attempt = !store->waitingToRetry();
    if (store->open()) {
        own.warned.erase(m_serial);
        warnOfUnprovenServer(store->profile());
        return store;
    }
    // One warning for each new reason, not one per attempt while it lasts.
    QString &warned = own.warned[m_serial];
    if (attempt && warned != store->lastError()) {
        warned = store->lastError();
        logWarning(QStringLiteral("permission store of profile %1 is not available: %2").arg(m_profile, warned));
    }
    return nullptr;
}

int CPermMngService::init()
{
    return onStore([this] { return store() ? 0 : -1; });
}

// Names typed into the panel arrive in the local 8-bit encoding. A name the
// service handed out itself, as an identification's user, is UTF-8: with
// utf8First, bytes that are valid UTF-8 are read as UTF-8 first; when that
// names no user, or they are not UTF-8, they are read in the caller's local
// encoding.
int CPermMngService::resolve(CPermStore &store, const std::string &userName, bool utf8First, QTextCodec *local,
                             SPermUser &user)
{
    if (userName.empty())
        return -1000;
    QString utf8;
    if (utf8First && decodeName(userName, QTextCodec::codecForName("UTF-8"), utf8)) {
        const int code = lookUp(store, utf8, user);
        if (code != -1006)
            return code;
    }
    QString name;
    if (!decodeName(userName, local ? local : QTextCodec::codecForLocale(), name) || (utf8First && name == utf8))
        return -1006;
    return lookUp(store, name, user);
}

int CPermMngService::lookUp(CPermStore &store, const QString &name, SPermUser &user)
{
    CPermStore::Match match;
    if (!store.findUser(name, match, user))
        return -1;
    switch (match) {
    case CPermStore::Match::Found:
        return 0;
    case CPermStore::Match::Ambiguous:
        return -1007;
    case CPermStore::Match::NotFound:
        break;
    }
    return -1006;
}

CPasswordHasher CPermMngService::hasherFor(const CPermStore &store, const SPermUser &user)
{
    const CPermProfile &profile = store.profile();
    const CPasswordHasher hasher(profile.hashMemoryBytes, profile.hashIterations);
    if (!user.passwordHash.isEmpty() && !hasher.withinLimits(user.passwordHash))
        logWarning(QStringLiteral("the password hash of user %1 is not an Argon2id hash within the cost limits:"
                                  " it never matches")
                       .arg(user.loginName));
    return hasher;
}

int CPermMngService::selectGroup(const SPermUser &user, int groupId, int &selected)
{
    // The groups come ordered by id: groupId <= 0 takes the first.
    const auto group = std::find_if(user.groups.cbegin(), user.groups.cend(), [groupId](const SPermGroup &g) {
        return groupId <= 0 || g.id == groupId;
    });
    if (group == user.groups.cend())
        return -1014;
    selected = group->id;
    return group->permissions.contains(QLatin1String(CPermissionNames::kLogin)) ? 0 : 1;
}

// What a password attempt carries from the store's part before the
// verification to the part after it.
struct CPermMngService::SAttempt
{
    SAuditEntry entry;
    qint64 auditId = 0; // the row written with the charge, or by a settlement
    SPermUser user;
    SAttemptCharge charge;
    std::unique_ptr<CPasswordHasher> hasher;
    bool charging = false; // the password decides, once the attempt is charged
    QTextCodec *nameCodec = nullptr;
};

int CPermMngService::begin(CPermStore &store, const std::string &userName, const std::string &password, Check check,
                           int groupId, int expireTime, SAttempt &a)
{
    if (userName.empty())
        return -1000;
    QString name;
    if (!decodeName(userName, a.nameCodec ? a.nameCodec : QTextCodec::codecForLocale(), name))
        return -1006;
    // Only a login takes a one-time password: a check or a verification
    // would spend it, or probe it without spending it. Its digest is looked
    // up, not verified at a cost: a spent or expired one is a replay, not a
    // guess, and is refused without being charged (a guess would not match
    // its digest). A usable one skips the charge; the lock is tested again
    // as it is spent.
    const QByteArray digest = check == Check::Login ? COneTimePassword::digest(password) : QByteArray();
    const qint64 now = nowSeconds();
    a.entry.atMs = QDateTime::currentMSecsSinceEpoch();
    SAttemptStart start;
    if (!CPasswordAttempts(store).start(name, digest, now, a.entry, start))
        return -1;
    if (start.match == CPermStore::Match::Ambiguous)
        return -1007;
    if (start.match == CPermStore::Match::NotFound)
        return -1006;
    const SPermUser &user = a.user = start.user;
    a.auditId = start.auditId;
    a.charge = start.charge;
    // A locked user is refused before the password is looked at, so that
    // guessing on during a lock learns nothing and costs no hash.
    if (user.lockedByAdmin || user.lockedUntil > now)
        return -1013;
    if (start.oneTime != COneTimePasswords::Match::None)
        a.entry.action = QStringLiteral("login-otp");
    if (start.oneTime == COneTimePasswords::Match::Spent)
        return -1011;
    if (start.oneTime == COneTimePasswords::Match::Usable) {
        SAttemptCharge uncharged;
        uncharged.allowed = true;
        uncharged.failures = user.failures; // the failures before it are cleared
        return admit(store, user, uncharged, check, groupId, expireTime, start.oneTimeId, a.entry, a.auditId);
    }
    if (!start.charged)
        return -1;
    if (!a.charge.allowed)
        return -1013;
    if (a.charge.lockedUntil != 0)
        logWarning(QStringLiteral("user %1 locked after %2 failed password checks")
                       .arg(user.loginName)
                       .arg(a.charge.failures));
    a.hasher.reset(new CPasswordHasher(hasherFor(store, user)));
    a.charging = true;
    return 0;
}

int CPermMngService::authenticate(const SPermCaller &caller, const std::string &userName,
                                  const std::string &password, Check check, int groupId, int expireTime,
                                  const QString &action, const std::string &note)
{
    SAttempt a;
    CPermStore *s = nullptr;
    // A name that gave a password here before most likely meets the same
    // hash again: it is verified against that hash while the store charges
    // the attempt, so that the store's first round trip costs the call no
    // time. Its outcome counts only if the charge allows the password and
    // the store hands out the same hash; else it is waited for and dropped.
    // A password that may be a one-time password is looked up first
    // instead, as that costs no hash.
    CRecentHashes::SHash recent;
    std::future<bool> early;
    if ((check != Check::Login || !COneTimePassword::couldBe(password))
        && m_recentHashes.find(userName, caller.nameCodec, recent)) {
        try {
            early = std::async(std::launch::async, [&recent, &password] {
                return CPasswordHasher(recent.memoryBytes, recent.iterations).verify(recent.hash, password);
            });
        } catch (const std::system_error &) {
            // No thread to spare: the password is verified after the charge.
        }
    }
    // The calls without a row of their own yet get one as they are answered.
    const auto answered = [&](int code) {
        if (a.auditId == 0)
            audit(*s, a.entry, code);
        return code;
    };
    int code = onStore([&] {
        s = store();
        if (!s)
            return -1;
        a.entry = auditEntry(*s, caller, userName, action, note);
        a.nameCodec = caller.nameCodec;
        const int c = begin(*s, userName, password, check, groupId, expireTime, a);
        return a.charging ? c : answered(c);
    });
    rememberHash(userName, caller.nameCodec, a, code);
    if (!a.charging)
        return code;

    // The attempt is charged, with its audit row, in the same statement that
    // found the user: the password's outcome is used only once the charge
    // has committed and allowed it, here, off the store thread when there
    // is one (an early verification's as much as one made now). So however
    // many attempts arrive at once, no more than the limit get an answer
    // from the password, one that cannot be recorded gets none (-1), and a
    // process that dies at any moment leaves the attempt charged or never
    // told its outcome. On PostgreSQL the charge's commit does not wait for
    // the disk; the refusal's or the settlement's commit, which does, comes
    // before the answer (CPasswordAttempts).
    const bool earlyCounts = early.valid() && recent.hash == a.user.passwordHash
        && recent.memoryBytes == a.hasher->memoryBytes() && recent.iterations == a.hasher->iterations();
    // While the hash runs elsewhere, the answer's statements are made ready
    // on a connection that is new; should that fail, so does the answer.
    if (earlyCounts)
        onStore([&] { return CPasswordAttempts(*s).prepareAnswers(a.auditId) ? 0 : -1; });
    const bool matches = earlyCounts ? early.get() : a.hasher->verify(a.user.passwordHash, password);
    bool renewHash = false;
    code = onStore([&] {
        if (!matches)
            return answered(CPasswordAttempts(*s).refuse(a.auditId) ? -1011 : -1);
        const int c = answered(admit(*s, a.user, a.charge, check, groupId, expireTime, 0, a.entry, a.auditId));
        renewHash = c != -1 && c != -1013 && a.hasher->needsRehash(a.user.passwordHash);
        return c;
    });
    // The settings asked for other hash parameters: the password is at hand
    // only now, so the hash is renewed now.
    if (renewHash) {
        const QByteArray renewed = a.hasher->hash(password);
        onStore([&] {
            if (!renewed.isEmpty() && !s->setPasswordHash(a.user.id, renewed))
                logWarning(QStringLiteral("the password hash of user %1 was not renewed: %2")
                               .arg(a.user.loginName, s->lastError()));
            return 0;
        });
        m_recentHashes.forget(userName, caller.nameCodec);
    }
    return code;
}

// Only a hash that the next attempt may be verified against is kept: never
// one of a user locked, or beyond the limit, whose attempts are refused
// before the password is looked at, nor one that never matches.
void CPermMngService::rememberHash(const std::string &userName, const QTextCodec *codec, const SAttempt &a,
                                   int code)
{
    if (a.charging && a.charge.lockedUntil == 0 && a.hasher->withinLimits(a.user.passwordHash)) {
        CRecentHashes::SHash hash;
        hash.hash = a.user.passwordHash;
        hash.memoryBytes = a.hasher->memoryBytes();
        hash.iterations = a.hasher->iterations();
        m_recentHashes.keep(userName, codec, hash);
    } else if (a.charging || code == -1006 || code == -1007 || code == -1013) {
        m_recentHashes.forget(userName, codec);
    }
}

// The checks that follow a right password are made on the user as read
// before the hash; the settlement then tests the lock again, and spends the
// one-time password only when every other check has passed, right as the
// session opens: of several logins racing with one password, exactly one
// opens a session with it.
int CPermMngService::admit(CPermStore &store, const SPermUser &user, const SAttemptCharge &charge, Check check,
                           int groupId, int expireTime, qint64 oneTimeId, SAuditEntry &entry, qint64 &auditId)
{
    SSettlement settlement;
    settlement.userId = user.id;
    settlement.now = nowSeconds();
    settlement.charge = charge;
    settlement.oneTimeId = oneTimeId;
    const qint64 now = settlement.now;
    if (!user.isActive(now)) {
        settlement.code = -1012;
    } else if (!user.atStation) {
        settlement.code = -1010;
    } else if (check != Check::Password) {
        settlement.code = selectGroup(user, groupId, settlement.groupId);
        settlement.openSession = settlement.code == 0 && check == Check::Login;
        if (expireTime > 0)
            settlement.expiresAt = now + qint64(qMin(expireTime, kMaxSessionMinutes)) * 60;
    }
    if (auditId == 0)
        entry.atMs = QDateTime::currentMSecsSinceEpoch();
    return CPasswordAttempts(store).settle(settlement, entry, auditId) ? entry.code : -1;
}

void CPermMngService::audit(CPermStore &store, SAuditEntry entry, int code)
{
    entry.atMs = QDateTime::currentMSecsSinceEpoch();
    entry.code = code;
    // A refusal may come again and again (guesses at a locked account): it
    // is counted rather than written anew. -1 means the store failed.
    const bool refusal = code < 0 && code != -1;
    if (!(refusal ? CAuditTrail(store).appendRefusal(entry) : store.appendAudit(entry)))
        logWarning(QStringLiteral("audit entry not written: %1").arg(store.lastError()));
}

int CPermMngService::userLogin(const std::string &userName, const std::string &password, int groupId,
                               int expireTime, const std::string &auditNote, bool verifyOnly)
{
    return userLogin(ownCaller(), userName, password, groupId, expireTime, auditNote, verifyOnly);
}

int CPermMngService::userLogin(const SPermCaller &caller, const std::string &userName, const std::string &password,
                               int groupId, int expireTime, const std::string &auditNote, bool verifyOnly)
{
    return authenticate(caller, userName, password, verifyOnly ? Check::VerifyOnly : Check::Login, groupId,
                        expireTime, verifyOnly ? QStringLiteral("login-verify") : QStringLiteral("login"), auditNote);
}

int CPermMngService::checkUserPwd(const std::string &userName, const std::string &password)
{
    return checkUserPwd(ownCaller(), userName, password);
}

int CPermMngService::checkUserPwd(const SPermCaller &caller, const std::string &userName, const std::string &password)
{
    return authenticate(caller, userName, password, Check::Password, 0, 0, QStringLiteral("check"), std::string());
}

int CPermMngService::getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups)
{
    return getUserGroups(ownCaller(), userName, groups);
}

int CPermMngService::getUserGroups(const SPermCaller &caller, const std::string &userName,
                                   std::vector<SUsergIdName> &groups)
{
    groups.clear();
    return onStore([&] {
        CPermStore *s = store();
        if (!s)
            return -1;
        SPermUser user;
        const int code = resolve(*s, userName, true, caller.nameCodec, user);
        if (code != 0)
            return code;
        for (const SPermGroup &group : qAsConst(user.groups))
            groups.push_back({group.id, group.name.toStdString()});
        return 0;
    });
}

int CPermMngService::claimRequest(const SPermCaller &caller, qint64 &id)
{
    id = 0;
    return onStore([&] {
        CPermStore *s = store();
        return s && CIdentifyRequests(*s).claimNext(s->profile().station, caller.terminal, nowSeconds(), id) ? 0 : -1;
    });
}

int CPermMngService::requestState(qint64 id, bool &found, QString &state, qint64 &expiresAt)
{
    return onStore([&] {
        CPermStore *s = store();
        return s && CIdentifyRequests(*s).state(id, found, state, expiresAt) ? 0 : -1;
    });
}

int CPermMngService::answerRequest(const SPermCaller &caller, qint64 id, SIdentifyAnswer &answer, bool &accepted)
{
    accepted = false;
    return onStore([&] {
        CPermStore *s = store();
        if (!s || !CIdentifyRequests(*s).answer(id, caller.terminal, nowSeconds(), answer, accepted))
            return -1;
        if (accepted) {
            const QByteArray name = answer.userName.toUtf8();
            SAuditEntry entry = auditEntry(*s, caller, std::string(name.constData(), std::size_t(name.size())),
                                           QStringLiteral("identify-answer"), answer.deviceTag.toStdString());
            entry.userId = answer.userId;
            if (answer.userId != 0)
                entry.loginName = answer.userName;
            audit(*s, entry, answer.code);
        }
        return 0;
    });
}

int CPermMngService::releaseRequest(const SPermCaller &caller, qint64 id)
{
    return onStore([&] {
        CPermStore *s = store();
        return s && CIdentifyRequests(*s).release(id, caller.terminal) ? 0 : -1;
    });
}

int CPermMngService::withHeldRequest(const SPermCaller &caller, qint64 id,
                                     const std::function<bool(const QString &station)> &work)
{
    QString station;
    bool held = false;
    const int code = onStore([&] {
        CPermStore *s = store();
        if (!s)
            return -1;
        station = s->profile().station;
        return CIdentifyRequests(*s).heldBy(id, station, caller.requesterMark, nowSeconds(), held) ? 0 : -1;
    });
    return code == 0 && held && work(station) ? 0 : -1;
}

void CPermMngService::resumeIdentification(const SPermCaller &caller, qint64 request)
{
    onStore([&] {
        if (CPermStore *s = store())
            caller.identification->adopt(*s, request, caller.requesterMark);
        return 0;
    });
}

void CPermMngService::auditRefusal(const SPermCaller &caller, const std::string &what)
{
    onStore([&] {
        CPermStore *s = store();
        if (!s)
            return 0;
        // Counted as every repeated refusal is, on the first one's row.
        SAuditEntry entry = auditEntry(*s, caller, std::string(), QStringLiteral("refused"), what);
        entry.atMs = QDateTime::currentMSecsSinceEpoch();
        entry.code = -1;
        if (!CAuditTrail(*s).appendRefusal(entry))
            logWarning(QStringLiteral("audit entry not written: %1").arg(s->lastError()));
        return 0;
    });
}

int CPermMngService::startBIdentify()
{
    return startBIdentify(ownCaller());
}

int CPermMngService::startBIdentify(const SPermCaller &caller)
{
    return onStore([&] { return caller.identification->start(store()); });
}

int CPermMngService::getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                                        std::string &imageData, std::string &strErr)
{
    return getBIdentifyResult(ownCaller(), userName, tempPwd, devTag, imageData, strErr);
}

int CPermMngService::getBIdentifyResult(const SPermCaller &caller, std::string &userName, std::string &tempPwd,
                                        std::string &devTag, std::string &imageData, std::string &strErr)
{
    return onStore([&] {
        CPermStore *s = store();
        SIdentifyOutcome outcome;
        const int code = caller.identification->result(s, outcome);
        userName.swap(outcome.userName);
        tempPwd.swap(outcome.oneTimePassword);
        sodium_memzero(&outcome.oneTimePassword[0], outcome.oneTimePassword.size()); // what tempPwd held
        devTag.swap(outcome.deviceTag);
        imageData.swap(outcome.image);
        strErr.swap(outcome.errorText);
        // Who was identified and where, or why not; never the password.
        if (outcome.final && s) {
            SAuditEntry entry =
                auditEntry(*s, caller, userName, QStringLiteral("identify"), code == 0 ? devTag : strErr);
            if (outcome.userId != 0) {
                entry.userId = outcome.userId;
                entry.loginName = QString::fromStdString(userName);
            }
            audit(*s, entry, code);
        }
        return code;
    });
}

int CPermMngService::cancelBIdentify()
{
    return cancelBIdentify(ownCaller());
}

int CPermMngService::cancelBIdentify(const SPermCaller &caller)
{
    return onStore([&] {
        CPermStore *s = store();
        bool wasRunning = false;
        const int code = caller.identification->cancel(s, wasRunning);
        if (wasRunning && s)
            audit(*s, auditEntry(*s, caller, std::string(), QStringLiteral("identify-cancel"), std::string()), code);
        return code;
    });
}

} // namespace tqm_service
