#include "CPermDaemonServer.h"

#include "CPeerIdentity.h"
#include "CPermConnector.h"
#include "CPermCallHandler.h"
#include "CPermDaemonConnection.h"
#include "CPermMessage.h"
#include "CPermMngService.h"
#include "CPermOperation.h"
#include "CServerAccount.h"
#include "pub_logger_api/LoggerApi.h"
#include "pub_utility_api/CBoundedSetting.h"

#include <log4cplus/loggingmacros.h>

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

// A daemon, or another process, answers on name: its socket is in use and
// must be kept. server says who serves it, as the system tells.
bool answered(const QString &name, QString &server)
{
    QLocalSocket probe;
    const bool up = CPermConnector::connectTo(probe, name, 1000);
    if (up) {
        CServerAccount account;
        QString error;
        server = CServerAccount::read(probe.socketDescriptor(), account, error) ? account.describe() : error;
    }
    probe.abort();
    return up;
}

// The role groups as the system gives the peers' groups; a name it does not
// know gives no one its role, and is said in the log.
CPermRoles::SGroups resolved(const CPermRoles::SGroups &names)
{
    QStringList unknown;
    CPermRoles::SGroups out;
    out.station = CPeerIdentity::groupIds(names.station, unknown);
    out.terminal = CPeerIdentity::groupIds(names.terminal, unknown);
    out.admin = CPeerIdentity::groupIds(names.admin, unknown);
    for (const QString &name : qAsConst(unknown))
        logWarning(QStringLiteral("permission daemon: the system knows no group %1: it gives no role").arg(name));
    return out;
}

QStringList allOf(const CPermRoles::SGroups &groups)
{
    QStringList out = groups.station + groups.terminal + groups.admin;
    out.removeDuplicates();
    return out;
}

} // namespace

int SPermDaemonLimits::adminCallBytes(const QSettings &settings)
{
    return int(tqm_public::CBoundedSetting::read(settings, "max_admin_call_kib", 16384 + 64, 64, 65536 + 64) * 1024);
}

CPermDaemonServer::CPermDaemonServer(CPermMngService &service, const CPermRoles::SGroups &roleGroups,
                                     const SPermDaemonLimits &limits, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_roleGroups(resolved(roleGroups))
    , m_limits(limits)
    , m_handler(new CPermCallHandler(service))
    , m_server(allOf(m_roleGroups))
{
    m_workers.setMaxThreadCount(m_limits.workers);
    // Workers are kept: a call does not wait for a thread to start.
    m_workers.setExpiryTimeout(-1);
    // Every peer is checked as it connects, whoever the socket lets in.
    connect(&m_server, &CPermListener::newConnection, this, &CPermDaemonServer::accept);
}

CPermDaemonServer::~CPermDaemonServer()
{
    shutDown();
}

bool CPermDaemonServer::listen(const QString &name, QString &error)
{
    QString server;
    if (answered(name, server)) {
        error = QStringLiteral("another process answers on %1: %2").arg(name, server);
        return false;
    }
    QString why;
    if (!m_server.listen(name, why)) {
        error = QStringLiteral("cannot listen on %1: %2").arg(name, why);
        return false;
    }
    return true;
}

void CPermDaemonServer::setAdminRunner(
    std::function<int(const SPermCaller &, const QStringList &, std::string &, QString &, QString &)> runner)
{
    m_handler->setAdminRunner(std::move(runner));
}

void CPermDaemonServer::setFaceMatcher(CPermCallHandler::FaceMatcher matcher)
{
    m_handler->setFaceMatcher(std::move(matcher));
}

void CPermDaemonServer::setFaceEnroller(CPermCallHandler::FaceEnroller enroller)
{
    m_handler->setFaceEnroller(std::move(enroller));
}

void CPermDaemonServer::setFaceTester(CPermCallHandler::FaceTester tester)
{
    m_handler->setFaceTester(std::move(tester));
}

QString CPermDaemonServer::requesterMark(const CPeerIdentity &peer)
{
    return QStringLiteral("peer %1 connection ").arg(peer.describe());
}

void CPermDaemonServer::shutDown()
{
    // The identifications of the connections closed now run on: their
    // clients carry them on with the next daemon.
    m_shuttingDown = true;
    m_server.close();
    m_workers.waitForDone();
    const auto connections = m_connections;
    for (const auto &entry : connections)
        entry.second->close(QString());
}

void CPermDaemonServer::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        CPeerIdentity peer;
        QString error;
        int roles = 0;
        if (CPeerIdentity::read(socket->socketDescriptor(), peer, error))
            roles = CPermRoles::fromGroups(peer.groups, m_roleGroups);
        if (roles == 0) {
            logWarning(error.isEmpty()
                           ? QStringLiteral("permission daemon: %1 is in none of the role groups: refused")
                                 .arg(peer.describe())
                           : QStringLiteral("permission daemon: a peer is refused: %1").arg(error));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const quint64 id = ++m_nextConnection;
        auto state = std::make_shared<SPeerState>(
            peer, roles, m_service.requesterName(QStringLiteral("%1%2").arg(requesterMark(peer)).arg(id)));
        m_connections[id] = new CPermDaemonConnection(
            socket, state, m_limits, [this, id](std::shared_ptr<CPermMessage> call) { run(id, std::move(call)); },
            [this, id] { closed(id); }, this);
    }
}

void CPermDaemonServer::run(quint64 connection, std::shared_ptr<CPermMessage> call)
{
    const std::shared_ptr<SPeerState> state = m_connections.at(connection)->state();
    m_workers.start([this, connection, call, state] {
        auto answer = std::make_shared<CPermMessage>();
        bool refused = false;
        m_handler->handle(state->caller, state->roles, *call, *answer, refused);
        // A request a terminal answered: its requester's connection learns of it.
        qint64 request = 0;
        qint32 accepted = 0;
        if (call->operation() != CPermOperation::AnswerRequest || refused || !answer->intAt(1, accepted)
            || accepted != 1 || !call->int64At(0, request))
            request = 0;
        call->wipe();
        QMetaObject::invokeMethod(
            this, [this, connection, answer, refused, request] { finished(connection, answer, refused, request); },
            Qt::QueuedConnection);
    });
}

void CPermDaemonServer::finished(quint64 connection, std::shared_ptr<CPermMessage> answer, bool refused,
                                 qint64 answered)
{
    const auto deliver = [this, connection, answer, refused] {
        const auto found = m_connections.find(connection);
        if (found != m_connections.end())
            found->second->answered(*answer, refused);
        answer->wipe();
    };
    // A terminal that has its answer acknowledged knows the panel's next
    // tick has it: the requester's push goes out first.
    for (const auto &entry : m_connections) {
        if (answered > 0 && entry.first != connection && entry.second->watchedRequest() == answered) {
            entry.second->pollSoon(deliver);
            return;
        }
    }
    deliver();
}

// A peer that goes has its identification ended, so that the terminals stop
// serving it; the worker holds the peer's state until then. A daemon that
// stops leaves them running.
void CPermDaemonServer::closed(quint64 connection)
{
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return;
    const std::shared_ptr<SPeerState> state = found->second->state();
    found->second->deleteLater();
    m_connections.erase(found);
    if ((state->roles & CPermRoles::Station) && !m_shuttingDown)
        m_workers.start([this, state] { m_service.cancelBIdentify(state->caller); });
}

} // namespace tqm_service
