/*
 * Turns the bytes of one client's socket into calls and hands them to m_run one at a time; each
 * result has to come back through answered(), which writes it and lets next() start the following
 * one. While an identification is watched, a timer slips polls into that same single slot, behind
 * waiting calls, and a changed result goes to the client as an unasked push. Other parties can ask
 * through pollSoon() to be called back once such a poll is done. Closing happens once and is
 * final: it wipes the queue, releases those waiting and then tells the owner.
 */
#include "CPermDaemonConnection.h"

#include "CPermDaemonServer.h"
#include "CPermOperation.h"
#include "CPermRoles.h"
#include "pub_logger_api/LoggerApi.h"

#include <log4cplus/loggingmacros.h>
#include <sodium.h>

#include <QLocalSocket>

namespace tqm_service {

namespace {

void logWarning(const QString &message)
{
    bool ok = false;
    log4cplus::Logger logger = tqm_public::getLogger(ok);
    if (ok)
        LOG4CPLUS_WARN(logger, message.toStdString());
}

} // namespace

// caller points at this object's own identification, so the state has to stay where it was built
// for as long as caller is used.
SPeerState::SPeerState(const CPeerIdentity &identity, int peerRoles, const QString &requester)
    : peer(identity)
    , roles(peerRoles)
    , identification(requester)
{
    caller.osUser = peer.userName;
    caller.identification = &identification;
    caller.terminal = requester;
    caller.requesterMark = CPermDaemonServer::requesterMark(peer);
}

CPermDaemonConnection::CPermDaemonConnection(QLocalSocket *socket, std::shared_ptr<SPeerState> state,
                                             const SPermDaemonLimits &limits,
                                             std::function<void(std::shared_ptr<CPermMessage>)> run,
                                             std::function<void()> closed, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_state(std::move(state))
    , m_limits(limits)
    , m_run(std::move(run))
    , m_closed(std::move(closed))
{
    m_socket->setParent(this);
    m_partial.setSingleShot(true);
    m_partial.setInterval(m_limits.partialCallMs);
    connect(&m_partial, &QTimer::timeout, this, [this] { close(QStringLiteral("a call stopped half-way")); });
    connect(m_socket, &QLocalSocket::readyRead, this, &CPermDaemonConnection::readCalls);
    // An ordinary disconnect passes no reason, and so writes no warning.
    connect(m_socket, &QLocalSocket::disconnected, this, [this] { close(QString()); });
    m_watch.setInterval(m_limits.watchMs);
    // A tick only notes the wish: several ticks during one long call end in a single poll.
    connect(&m_watch, &QTimer::timeout, this, [this] {
        m_pollWanted = true;
        next();
    });
    m_alive.setInterval(m_limits.keepaliveMs);
    connect(&m_alive, &QTimer::timeout, this, &CPermDaemonConnection::keepAlive);
    m_pollCap.setSingleShot(true);
    m_pollCap.setInterval(m_limits.pushFirstMs);
    // Those waiting on a poll are released after this time even if it has not finished, so a slow
    // one cannot hold them.
    connect(&m_pollCap, &QTimer::timeout, this, [this] {
        runAfterPoll(m_afterThisPoll);
        runAfterPoll(m_afterNextPoll);
    });
    m_lastWrite.start();
    // Bytes that came before readyRead was connected may raise no further signal, so they are
    // fetched here. m_run, or m_closed, can thus be called before the constructor returns.
    readCalls();
}

CPermDaemonConnection::~CPermDaemonConnection()
{
    if (!m_buffer.empty())
        sodium_memzero(&m_buffer[0], m_buffer.size());
}

void CPermDaemonConnection::readCalls()
{
    if (m_closing)
        return;
    QByteArray bytes = m_socket->readAll();
    m_buffer.append(bytes.constData(), std::size_t(bytes.size()));
    sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    // The largest any of the peer's roles may send.
    int maxBytes = m_limits.maxCallBytes;
    // Roles are bits and a peer may hold several: with limits of 10, 50 and 20, one that is both
    // terminal and admin may send 50.
    if (m_state->roles & CPermRoles::Terminal)
        maxBytes = qMax(maxBytes, m_limits.maxTerminalCallBytes);
    if (m_state->roles & CPermRoles::Admin)
        maxBytes = qMax(maxBytes, m_limits.maxAdminCallBytes);
    for (;;) {
        auto call = std::make_shared<CPermMessage>();
        const CPermMessage::Frame frame = CPermMessage::take(m_buffer, std::size_t(maxBytes), *call);
        if (frame == CPermMessage::Frame::Invalid) {
            close(QStringLiteral("a call is malformed or larger than %1 bytes").arg(maxBytes));
            return;
        }
        if (frame == CPermMessage::Frame::Incomplete)
            break;
        // The running call counts too: with a limit of 4, one running and three waiting, a further
        // call closes the connection.
        if (int(m_waiting.size()) + (m_running ? 1 : 0) >= m_limits.maxPending) {
            close(QStringLiteral("more than %1 calls wait for their answers").arg(m_limits.maxPending));
            return;
        }
        m_waiting.push_back(call);
    }
    // A call begun must be finished in time; a whole one restarts the clock.
    if (m_buffer.empty())
        m_partial.stop();
    else if (!m_partial.isActive())
        m_partial.start();
    next();
}

void CPermDaemonConnection::next()
{
    if (m_running || m_closing)
        return;
    if (!m_waiting.empty()) {
        std::shared_ptr<CPermMessage> call = m_waiting.front();
        m_waiting.pop_front();
        m_running = true;
        m_run(call);
        return;
    }
    if (m_pollWanted && m_watched > 0) {
        // The poll the panel's tick would make, answered as a push.
        m_pollWanted = false;
        m_polling = true;
        m_running = true;
        // Whoever asked before this poll starts is served by it; requests made while it runs
        // gather for the next, since its result may be older than they are.
        m_afterThisPoll.swap(m_afterNextPoll);
        m_run(std::make_shared<CPermMessage>(CPermOperation::IdentifyResult, 0));
        return;
    }
    // No poll follows from here, so those waiting for one are let go now.
    m_pollWanted = false;
    runAfterPoll(m_afterNextPoll);
}

void CPermDaemonConnection::write(const CPermMessage &message)
{
    std::string frame;
    message.encode(frame);
    m_socket->write(frame.data(), qint64(frame.size()));
    sodium_memzero(&frame[0], frame.size());
    m_lastWrite.restart();
}

// Which identification runs, as the peer's own calls were answered.
void CPermDaemonConnection::watch(const CPermMessage &answer)
{
    qint64 running = 0;
    switch (answer.operation()) {
    case CPermOperation::StartIdentify:
        answer.int64At(1, running);
        m_lastPush.clear();
        m_pollWanted = running > 0; // the first state goes out at once
        break;
    case CPermOperation::IdentifyResult: {
        answer.int64At(6, running);
        // The peer has this state; pushing it again would tell nothing.
        CPermMessage state(answer);
        // Relabelled as the push it would have been, because pushed() compares whole encoded
        // frames byte by byte.
        state.setOperation(CPermOperation::IdentifyState);
        state.setCall(0);
        m_lastPush.clear();
        if (running > 0)
            state.encode(m_lastPush);
        break;
    }
    // running stays 0, so a cancel ends the watch whatever code the answer carries.
    case CPermOperation::CancelIdentify:
        break;
    default:
        return;
    }
    m_watched = running;
    if (m_watched > 0 && !m_watch.isActive()) {
        m_watch.start();
        m_alive.start();
    } else if (m_watched == 0) {
        m_watch.stop();
        m_alive.stop();
    }
}

void CPermDaemonConnection::pushed(const CPermMessage &poll)
{
    qint64 running = 0;
    poll.int64At(6, running);
    CPermMessage state(poll);
    state.setOperation(CPermOperation::IdentifyState);
    state.setCall(0);
    if (running == 0) {
        // A final outcome goes out whatever waits: it is delivered once,
        // and the watch ends.
        write(state);
        m_lastPush.clear();
        m_watched = 0;
        m_watch.stop();
        m_alive.stop();
        return;
    }
    m_watched = running;
    std::string frame;
    state.encode(frame);
    // With too much still unsent the state is skipped and m_lastPush stays as it was, so the next
    // poll finds the difference again and retries.
    if (frame != m_lastPush && m_socket->bytesToWrite() < kPushBacklogBytes) {
        m_socket->write(frame.data(), qint64(frame.size()));
        m_lastWrite.restart();
        m_lastPush.swap(frame);
    }
}

void CPermDaemonConnection::keepAlive()
{
    // Recent traffic already shows the daemon is alive: with a period of 10 s, a write 3 s ago
    // makes this one needless. Unsent bytes mean a further message would only join the queue.
    if (m_closing || m_watched == 0 || m_lastWrite.elapsed() < m_limits.keepaliveMs / 2
        || m_socket->bytesToWrite() > 0)
        return;
    write(CPermMessage(CPermOperation::Alive, 0));
}

void CPermDaemonConnection::pollSoon(std::function<void()> then)
{
    if (m_closing || m_watched == 0) {
        then();
        return;
    }
    m_afterNextPoll.push_back(std::move(then));
    // Later requests do not restart the clock, so a steady stream of them cannot put off the
    // first.
    if (!m_pollCap.isActive())
        m_pollCap.start();
    m_pollWanted = true;
    next();
}

void CPermDaemonConnection::runAfterPoll(std::vector<std::function<void()>> &waiting)
{
    // The list is emptied before anything runs, since a callback may call pollSoon() and add to it
    // during the loop.
    std::vector<std::function<void()>> due;
    due.swap(waiting);
    if (m_afterThisPoll.empty() && m_afterNextPoll.empty())
        m_pollCap.stop();
    for (const auto &then : due)
        then();
}

void CPermDaemonConnection::answered(const CPermMessage &answer, bool refused)
{
    m_running = false;
    const bool poll = m_polling;
    m_polling = false;
    if (m_closing)
        return;
    if (poll) {
        pushed(answer);
        // The push is handed to the system before the waiting callbacks run, so that it goes ahead
        // of what they set off.
        m_socket->flush();
        runAfterPoll(m_afterThisPoll);
        next();
        return;
    }
    write(answer);
    watch(answer);
    if (refused) {
        // close() aborts the socket and would discard the refusal still in its buffer.
        m_socket->flush();
        close(QStringLiteral("operation %1 is not for the roles %2")
                  .arg(answer.operation())
                  .arg(CPermRoles::names(m_state->roles)));
        return;
    }
    next();
}

void CPermDaemonConnection::close(const QString &why)
{
    if (m_closing)
        return;
    // Set first because abort() below can emit disconnected, which calls close() again; it also
    // keeps callbacks from starting new work through next().
    m_closing = true;
    m_partial.stop();
    if (!why.isEmpty())
        logWarning(QStringLiteral("permission daemon: connection of %1 closed: %2").arg(m_state->peer.describe(), why));
    for (auto &call : m_waiting)
        call->wipe();
    m_waiting.clear();
    m_watch.stop();
    m_alive.stop();
    m_socket->abort();
    // The terminals waiting for this peer's push hear back all the same.
    runAfterPoll(m_afterThisPoll);
    runAfterPoll(m_afterNextPoll);
    m_closed();
}

} // namespace tqm_service
