/*
 * Runs one face identification at a time through the store: a request is queued, polled, and
 * turned into a one-time password when a terminal recognises a user. start() queues the request,
 * and each result() call moves it on, through poll() while it waits and deliver() once it is
 * answered. A final outcome passes through finish(), which returns the object to Idle. The public
 * calls take the mutex, which is not recursive; the private methods expect it to be held and must
 * not lock it again. Timeouts and unmatched answers add to the station's count, which can refuse
 * further requests for a time.
 */
#include "CIdentification.h"

#include "CFaceFallback.h"
#include "CIdentifyRequests.h"
#include "COneTimePassword.h"
#include "COneTimePasswords.h"
#include "CPermStore.h"

#include <sodium.h>

#include <QDateTime>

namespace tqm_service {

const char *const CIdentification::kTimedOut = "人脸识别超时:没有终端在规定时间内应答";
const char *const CIdentification::kNoMatch = "未能识别出用户";
const char *const CIdentification::kFault = "人脸识别终端故障";
const char *const CIdentification::kUsePassword = "连续多次人脸识别未通过,请使用口令登录";
const char *const CIdentification::kNotRunning = "没有正在进行的人脸识别";
const char *const CIdentification::kEndedElsewhere = "人脸识别已被取消";
const char *const CIdentification::kUserUnknown = "识别出的用户已不在用户库中";


CIdentification::CIdentification(const QString &requester)
    : m_requester(requester)
{
}

// Replaces whatever this object was doing. The state becomes Starting before the store is tried,
// so if queue() fails, or there is no store, the next result() call tries again.
int CIdentification::start(CPermStore *store)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == State::Running && store) {
        // Without a store the old request cannot be told; it runs out by itself.
        bool cancelled = false;
        // The result is ignored on purpose here: a failed cancellation does not hold up the new
        // request.
        CIdentifyRequests(*store).cancel(m_request, QDateTime::currentSecsSinceEpoch(), cancelled);
    }
    m_state = State::Starting;
    m_request = 0;
    return store ? queue(*store) : -1;
}

int CIdentification::queue(CPermStore &store)
{
    const CPermProfile &profile = store.profile();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 until = 0;
    if (!CFaceFallback(store).refusedUntil(profile.station, until))
        return -1;
    // A refusal that ends exactly now no longer counts: with until 1000, a start at 999 is refused
    // and one at 1000 is queued.
    if (until > now) {
        m_state = State::Refused;
        return 3;
    }
    if (!CIdentifyRequests(store).queue(profile.station, m_requester, now, now + profile.identifyTimeoutS,
                                        m_request))
        return -1;
    m_state = State::Running;
    return 0;
}

qint64 CIdentification::running()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == State::Running ? m_request : 0;
}

// Only an Idle object adopts. The request's own state is not looked at: if it has already been
// delivered or cancelled, the next poll reports that it ended elsewhere. An empty mark is turned
// down because every string contains the empty string.
bool CIdentification::adopt(CPermStore &store, qint64 request, const QString &mark)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::Idle || request <= 0 || mark.isEmpty())
        return false;
    bool found = false;
    QString requester;
    if (!CIdentifyRequests(store).requester(request, found, requester) || !found || !requester.contains(mark))
        return false;
    m_state = State::Running;
    m_request = request;
    return true;
}

// The given text is only a fallback, so a message that came with the answer is kept. As the state
// returns to Idle, a final outcome is reported once; a further result() call gets kNotRunning,
// with final left false.
int CIdentification::finish(SIdentifyOutcome &outcome, int code, const char *text)
{
    m_state = State::Idle;
    m_request = 0;
    outcome.code = code;
    outcome.final = true;
    if (text && outcome.errorText.empty())
        outcome.errorText = text;
    return code;
}

int CIdentification::result(CPermStore *store, SIdentifyOutcome &outcome)
{
    outcome = SIdentifyOutcome();
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_state) {
    case State::Idle:
        outcome.code = 3;
        outcome.errorText = kNotRunning;
        return 3;
    case State::Refused:
        return finish(outcome, 3, kUsePassword);
    // The start could not be queued earlier. Once it is queued, the same call goes on to poll it;
    // a store failure keeps Starting for another try.
    case State::Starting:
        if (!store)
            return outcome.code = -1;
        outcome.code = queue(*store);
        if (outcome.code == 3)
            return finish(outcome, 3, kUsePassword);
        if (outcome.code != 0)
            return outcome.code;
        break;
    case State::Running:
        if (!store)
            return outcome.code = -1;
        break;
    }
    return poll(*store, outcome);
}

int CIdentification::poll(CPermStore &store, SIdentifyOutcome &outcome)
{
    bool found = false;
    QString state;
    qint64 expiresAt = 0;
    if (!CIdentifyRequests(store).state(m_request, found, state, expiresAt))
        return outcome.code = -1;
    if (!found)
        return finish(outcome, 3, kEndedElsewhere);
    if (state == QLatin1String(CIdentifyRequests::kDone))
        return deliver(store, outcome);
    // Delivered or cancelled by another holder of the same request, so there is no answer left for
    // this object.
    if (state != QLatin1String(CIdentifyRequests::kQueued) && state != QLatin1String(CIdentifyRequests::kClaimed))
        return finish(outcome, 3, kEndedElsewhere);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now < expiresAt)
        return outcome.code = 2;
    const CPermProfile &profile = store.profile();
    bool ended = false;
    // Expiry and count commit together, so one timeout adds one to the count even when two
    // processes poll the same request. With expiresAt 1030, a poll at 1029 still answers 2 and one
    // at 1030 tries to expire it.
    const bool ok = store.transact([&] {
        return CIdentifyRequests(store).expire(m_request, now, QString::fromUtf8(kTimedOut), ended)
            && (!ended
                || CFaceFallback(store).countUnmatched(profile.station, now, profile.identifyUnmatchedLimit,
                                                       profile.identifyFallbackSeconds));
    });
    if (!ok)
        return outcome.code = -1;
    // Not ended: a terminal answered just now; the next poll takes the answer.
    return ended ? finish(outcome, 1, kTimedOut) : (outcome.code = 2);
}

int CIdentification::deliver(CPermStore &store, SIdentifyOutcome &outcome)
{
    const CPermProfile &profile = store.profile();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    SIdentifyAnswer answer;
    bool taken = false;
    std::string password;
    // Taking the answer and its consequences form one transaction. If issuing the password fails,
    // the request is not left marked as delivered, and the next poll can take the answer again.
    const bool ok = store.transact([&] {
        CIdentifyRequests requests(store);
        if (!requests.take(m_request, now, answer, taken))
            return false;
        if (!taken)
            return true;
        CFaceFallback fallback(store);
        if (answer.code == 1)
            return fallback.countUnmatched(profile.station, now, profile.identifyUnmatchedLimit,
                                           profile.identifyFallbackSeconds);
        // A terminal fault says nothing about the person, so it leaves the count as it is.
        if (answer.code != 0)
            return true;
        // The terminal reported a match, but the user has been removed since. The answer is still
        // consumed and is turned into a fault, without a password.
        if (answer.userId == 0) {
            answer.code = 3;
            answer.errorText = QString::fromUtf8(kUserUnknown);
            return true;
        }
        // Only the digest goes to the store; the plain password stays in memory for the outcome.
        // issue() must come before linkPassword(), which needs the id it yields.
        password = COneTimePassword::generate();
        qint64 passwordId = 0;
        return !password.empty()
            && COneTimePasswords(store).issue(answer.userId, profile.station, COneTimePassword::digest(password),
                                              now, now + profile.oneTimePasswordSeconds, passwordId)
            && requests.linkPassword(m_request, passwordId) && fallback.reset(profile.station);
    });
    if (!ok) {
        // Wipes the plain password, which was never handed out.
        sodium_memzero(&password[0], password.size());
        return outcome.code = -1;
    }
    if (!taken) // cancelled meanwhile by another process; the next poll sees how
        return outcome.code = 2;

    switch (answer.code) {
    case 0:
        outcome.userId = answer.userId;
        outcome.userName = answer.userName.toStdString();
        outcome.oneTimePassword.swap(password);
        outcome.deviceTag = answer.deviceTag.toStdString();
        outcome.image.assign(answer.image.constData(), std::size_t(answer.image.size()));
        return finish(outcome, 0, nullptr);
    case 1:
        outcome.errorText = answer.errorText.toStdString();
        return finish(outcome, 1, kNoMatch);
    // Codes other than 0 and 1 are reported as 3, with the terminal's own text where it gave one.
    default:
        outcome.errorText = answer.errorText.toStdString();
        return finish(outcome, 3, kFault);
    }
}

// The object becomes Idle before the store is tried, so it no longer follows the request even when
// -1 is returned. A start not yet queued, or a refusal, is dropped with 0 and wasRunning false.
int CIdentification::cancel(CPermStore *store, bool &wasRunning)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    wasRunning = m_state == State::Running;
    const qint64 request = m_request;
    m_state = State::Idle;
    m_request = 0;
    if (!wasRunning)
        return 0;
    // Without a store the request cannot be told; it runs out by itself.
    bool cancelled = false;
    return store && CIdentifyRequests(*store).cancel(request, QDateTime::currentSecsSinceEpoch(), cancelled) ? 0 : -1;
}

} // namespace tqm_service
