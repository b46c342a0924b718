#include "CPermMngService.h"

#include "CFaceFallback.h"
#include "COneTimePassword.h"
#include "COneTimePasswords.h"
#include "CPasswordHasher.h"
#include "CPermStore.h"
#include "CPermissionNames.h"
#include "pub_logger_api/LoggerApi.h"

#include <log4cplus/loggingmacros.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTextCodec>

#include <algorithm>
#include <atomic>
#include <climits>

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
SAuditEntry auditEntry(const CPermStore &store, const std::string &userName, const QString &action,
                       const std::string &note)
{
    SAuditEntry entry;
    entry.station = store.profile().station;
    entry.userName = QByteArray(userName.data(), int(qMin<std::size_t>(userName.size(), CPermStore::kMaxAuditName)));
    entry.nameLength = int(qMin<std::size_t>(userName.size(), INT_MAX));
    entry.action = action;
    entry.note = QByteArray(note.data(), int(qMin<std::size_t>(note.size(), CPermStore::kMaxAuditNote)));
    return entry;
}

} // namespace

CPermMngService::CPermMngService(const QString &profile)
    : m_profile(profile)
    , m_serial(++g_serial)
    , m_identification(QStringLiteral("%1 pid %2 service %3")
                           .arg(QSysInfo::machineHostName())
                           .arg(QCoreApplication::applicationPid())
                           .arg(m_serial))
{
}

CPermMngService::~CPermMngService() = default;

void CPermMngService::closeStores()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stores.clear();
}

CPermStore *CPermMngService::store()
{
    CPermStore *store = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<CPermStore> &slot = m_stores[std::this_thread::get_id()];
        if (!slot) {
            // Qt SQL connections belong to one thread: one name per object and thread.
            const QString name = QStringLiteral("perm_mng/%1/%2/%3")
                                     .arg(m_profile)
                                     .arg(m_serial)
                                     .arg(quint64(std::hash<std::thread::id>()(std::this_thread::get_id())));
            slot.reset(new CPermStore(m_profile, name));
        }
        store = slot.get();
    }
    const bool attempt = !store->waitingToRetry();
    if (store->open())
        return store;
    // One warning per failed attempt, not one per call while it waits.
    if (attempt)
        logWarning(QStringLiteral("permission store of profile %1 is not available: %2")
                       .arg(m_profile, store->lastError()));
    return nullptr;
}

int CPermMngService::init()
{
    return store() ? 0 : -1;
}

// Names typed into the panel arrive in the local 8-bit encoding. A name the
// service handed out itself, as an identification's user, is UTF-8: with
// utf8First, bytes that are valid UTF-8 are read as UTF-8 first; when that
// names no user, or they are not UTF-8, they are read in the local encoding.
int CPermMngService::resolve(CPermStore &store, const std::string &userName, bool utf8First, SPermUser &user)
{
    if (userName.empty())
        return -1000;
    QString utf8;
    if (utf8First && decodeName(userName, QTextCodec::codecForName("UTF-8"), utf8)) {
        const int code = lookUp(store, utf8, user);
        if (code != -1006)
            return code;
    }
    QString local;
    if (!decodeName(userName, QTextCodec::codecForLocale(), local) || (utf8First && local == utf8))
        return -1006;
    return lookUp(store, local, user);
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

int CPermMngService::checkPassword(CPermStore &store, const SPermUser &user, const std::string &password,
                                   Check check, SAuditEntry &entry, bool &audited, qint64 &oneTimeId)
{
    const qint64 now = nowSeconds();
    // A locked user is refused before the password is looked at, so that
    // guessing on during a lock learns nothing.
    if (user.lockedByAdmin || user.lockedUntil > now)
        return -1013;

    // Only a login takes a one-time password: a check or a verification
    // would spend it, or probe it without spending it.
    const QByteArray digest = check == Check::Login ? COneTimePassword::digest(password) : QByteArray();
    if (!digest.isEmpty()) {
        COneTimePasswords::Match match = COneTimePasswords::Match::None;
        if (!COneTimePasswords(store).find(user.id, store.profile().station, digest, now, match, oneTimeId))
            return -1;
        if (match != COneTimePasswords::Match::None)
            entry.action = QStringLiteral("login-otp");
        // A spent or expired one is a replay, not a guess: refused, but not
        // counted towards the lock (a guess would not match its digest).
        if (match == COneTimePasswords::Match::Spent)
            return -1011;
        if (match == COneTimePasswords::Match::Usable)
            return 0;
    }

    const CPermProfile &profile = store.profile();
    const CPasswordHasher hasher(profile.hashMemoryBytes, profile.hashIterations);
    if (!hasher.verify(user.passwordHash, password)) {
        int failures = 0;
        qint64 lockedUntil = 0;
        if (!changeAudited(store, entry, audited, [&] {
                entry.code = -1011;
                return store.recordFailure(user.id, now, failures, lockedUntil);
            }))
            return -1;
        if (profile.lockoutFailures > 0 && failures == profile.lockoutFailures)
            logWarning(QStringLiteral("user %1 locked after %2 failed password checks")
                           .arg(user.loginName)
                           .arg(failures));
        return -1011;
    }
    if ((user.failures != 0 || user.lockedUntil != 0) && !store.clearFailures(user.id))
        return -1;
    // The settings asked for other hash parameters: the password is at hand
    // only now, so the hash is renewed now.
    if (hasher.needsRehash(user.passwordHash)) {
        const QByteArray renewed = hasher.hash(password);
        if (!renewed.isEmpty() && !store.setPasswordHash(user.id, renewed))
            return -1;
    }
    return 0;
}

int CPermMngService::selectGroup(CPermStore &store, const SPermUser &user, int groupId, int &selected)
{
    QVector<SPermGroup> groups;
    if (!store.userGroups(user.id, groups))
        return -1;
    // The groups come ordered by id: groupId <= 0 takes the first.
    const auto group = std::find_if(groups.cbegin(), groups.cend(), [groupId](const SPermGroup &g) {
        return groupId <= 0 || g.id == groupId;
    });
    if (group == groups.cend())
        return -1014;
    selected = group->id;
    return group->permissions.contains(QLatin1String(CPermissionNames::kLogin)) ? 0 : 1;
}

// Used up only when every other check has passed, right before the session
// opens: of several logins racing with one password, exactly one gets here
// with consumed true.
int CPermMngService::spendOneTimePassword(CPermStore &store, const SPermUser &user, qint64 oneTimeId)
{
    bool consumed = false;
    if (!COneTimePasswords(store).consume(oneTimeId, nowSeconds(), consumed))
        return -1;
    if (!consumed)
        return -1011;
    if ((user.failures != 0 || user.lockedUntil != 0) && !store.clearFailures(user.id))
        return -1;
    return 0;
}

int CPermMngService::authenticate(CPermStore &store, const std::string &userName, const std::string &password,
                                  Check check, int groupId, int expireTime, SAuditEntry &entry, bool &audited)
{
    SPermUser user;
    qint64 oneTimeId = 0;
    int code = resolve(store, userName, false, user);
    if (code == 0)
        code = checkPassword(store, user, password, check, entry, audited, oneTimeId);
    if (code != 0)
        return code;

    const qint64 now = nowSeconds();
    if (user.disabled || (user.validUntil != 0 && user.validUntil <= now))
        return -1012;
    if (!user.atStation)
        return -1010;
    if (check == Check::Password)
        return 0;

    int group = 0;
    code = selectGroup(store, user, groupId, group);
    if (code != 0 || check == Check::VerifyOnly)
        return code;
    return openSession(store, user, group, expireTime, oneTimeId, entry, audited);
}

// The one-time password spent, the session, the face identification allowed
// again at this station and the audit row: all or none.
int CPermMngService::openSession(CPermStore &store, const SPermUser &user, int group, int expireTime,
                                 qint64 oneTimeId, SAuditEntry &entry, bool &audited)
{
    const qint64 now = nowSeconds();
    const qint64 expiresAt = expireTime > 0 ? now + qint64(qMin(expireTime, kMaxSessionMinutes)) * 60 : 0;
    const QString &station = store.profile().station;
    const bool ok = changeAudited(store, entry, audited, [&] {
        if (oneTimeId != 0 && (entry.code = spendOneTimePassword(store, user, oneTimeId)) != 0)
            return entry.code != -1; // refused: only the audit row is written
        bool renewed = false;
        if (!store.openSession(user.id, station, group, now, expiresAt, entry.note, renewed))
            return false;
        entry.code = renewed ? 2 : 0;
        return CFaceFallback(store).reset(station);
    });
    return ok ? entry.code : -1;
}

bool CPermMngService::changeAudited(CPermStore &store, SAuditEntry &entry, bool &audited,
                                    const std::function<bool()> &change)
{
    audited = store.transact([&] {
        if (!change())
            return false;
        entry.atMs = QDateTime::currentMSecsSinceEpoch();
        return store.appendAudit(entry);
    });
    return audited;
}

void CPermMngService::audit(CPermStore &store, SAuditEntry entry, int code)
{
    entry.atMs = QDateTime::currentMSecsSinceEpoch();
    entry.code = code;
    if (!store.appendAudit(entry))
        logWarning(QStringLiteral("audit entry not written: %1").arg(store.lastError()));
}

int CPermMngService::userLogin(const std::string &userName, const std::string &password, int groupId,
                               int expireTime, const std::string &auditNote, bool verifyOnly)
{
    CPermStore *s = store();
    if (!s)
        return -1;
    SAuditEntry entry =
        auditEntry(*s, userName, verifyOnly ? QStringLiteral("login-verify") : QStringLiteral("login"), auditNote);
    bool audited = false;
    const int code = authenticate(*s, userName, password, verifyOnly ? Check::VerifyOnly : Check::Login, groupId,
                                  expireTime, entry, audited);
    if (!audited)
        audit(*s, entry, code);
    return code;
}

int CPermMngService::checkUserPwd(const std::string &userName, const std::string &password)
{
    CPermStore *s = store();
    if (!s)
        return -1;
    SAuditEntry entry = auditEntry(*s, userName, QStringLiteral("check"), std::string());
    bool audited = false;
    const int code = authenticate(*s, userName, password, Check::Password, 0, 0, entry, audited);
    if (!audited)
        audit(*s, entry, code);
    return code;
}

int CPermMngService::getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups)
{
    groups.clear();
    CPermStore *s = store();
    if (!s)
        return -1;
    SPermUser user;
    const int code = resolve(*s, userName, true, user);
    if (code != 0)
        return code;
    QVector<SPermGroup> found;
    if (!s->userGroups(user.id, found))
        return -1;
    for (const SPermGroup &group : found)
        groups.push_back({group.id, group.name.toStdString()});
    return 0;
}

int CPermMngService::startBIdentify()
{
    return m_identification.start(store());
}

int CPermMngService::getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                                        std::string &imageData, std::string &strErr)
{
    CPermStore *s = store();
    SIdentifyOutcome outcome;
    const int code = m_identification.result(s, outcome);
    userName.swap(outcome.userName);
    tempPwd.swap(outcome.oneTimePassword);
    devTag.swap(outcome.deviceTag);
    imageData.swap(outcome.image);
    strErr.swap(outcome.errorText);
    // Who was identified and where, or why not; never the password.
    if (outcome.final && s)
        audit(*s, auditEntry(*s, userName, QStringLiteral("identify"), code == 0 ? devTag : strErr), code);
    return code;
}

int CPermMngService::cancelBIdentify()
{
    CPermStore *s = store();
    bool wasRunning = false;
    const int code = m_identification.cancel(s, wasRunning);
    if (wasRunning && s)
        audit(*s, auditEntry(*s, std::string(), QStringLiteral("identify-cancel"), std::string()), code);
    return code;
}

} // namespace tqm_service
