#include "CPermDaemonConnection.h"

#include "CPermDaemonServer.h"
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
    connect(m_socket, &QLocalSocket::disconnected, this, [this] { close(QString()); });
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
    const int maxBytes =
        (m_state->roles & CPermRoles::Terminal) ? qMax(m_limits.maxCallBytes, m_limits.maxTerminalCallBytes)
                                                : m_limits.maxCallBytes;
    for (;;) {
        auto call = std::make_shared<CPermMessage>();
        const CPermMessage::Frame frame = CPermMessage::take(m_buffer, std::size_t(maxBytes), *call);
        if (frame == CPermMessage::Frame::Invalid) {
            close(QStringLiteral("a call is malformed or larger than %1 bytes").arg(maxBytes));
            return;
        }
        if (frame == CPermMessage::Frame::Incomplete)
            break;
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
    if (m_running || m_closing || m_waiting.empty())
        return;
    std::shared_ptr<CPermMessage> call = m_waiting.front();
    m_waiting.pop_front();
    m_running = true;
    m_run(call);
}

void CPermDaemonConnection::answered(const CPermMessage &answer, bool refused)
{
    m_running = false;
    if (m_closing)
        return;
    std::string frame;
    answer.encode(frame);
    m_socket->write(frame.data(), qint64(frame.size()));
    sodium_memzero(&frame[0], frame.size());
    if (refused) {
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
    m_closing = true;
    m_partial.stop();
    if (!why.isEmpty())
        logWarning(QStringLiteral("permission daemon: connection of %1 closed: %2").arg(m_state->peer.describe(), why));
    for (auto &call : m_waiting)
        call->wipe();
    m_waiting.clear();
    m_socket->abort();
    m_closed();
}

} // namespace tqm_service
