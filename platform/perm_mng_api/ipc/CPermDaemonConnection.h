#ifndef TQM_SERVICE_CPERMDAEMONCONNECTION_H
#define TQM_SERVICE_CPERMDAEMONCONNECTION_H

#include "CIdentification.h"
#include "CPeerIdentity.h"
#include "CPermMngService.h"
#include "CPermMessage.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

class QLocalSocket;

namespace tqm_service {

struct SPermDaemonLimits;

// What a connection's calls run with, shared with the worker running one,
// so that it outlives a connection that closes meanwhile.
struct SPeerState
{
    SPeerState(const CPeerIdentity &identity, int roles, const QString &requester);

    const CPeerIdentity peer;
    const int roles;
    CIdentification identification;
    SPermCaller caller;
};

// One client of the daemon: reads its calls off the socket within the
// limits, queues them, hands them to the server one at a time and writes
// the answers back in order.
class CPermDaemonConnection : public QObject
{
    Q_OBJECT

public:
    // run starts a call on a worker; the server calls answered() with its
    // answer. closed is called once, when the connection is done.
    CPermDaemonConnection(QLocalSocket *socket, std::shared_ptr<SPeerState> state, const SPermDaemonLimits &limits,
                          std::function<void(std::shared_ptr<CPermMessage>)> run, std::function<void()> closed,
                          QObject *parent);
    ~CPermDaemonConnection() override;

    const std::shared_ptr<SPeerState> &state() const { return m_state; }
    // refused: the call was not the peer's to make; the answer goes out and
    // the connection closes.
    void answered(const CPermMessage &answer, bool refused);
    void close(const QString &why);

private:
    void readCalls();
    void next();

    QLocalSocket *m_socket;
    const std::shared_ptr<SPeerState> m_state;
    const SPermDaemonLimits &m_limits;
    const std::function<void(std::shared_ptr<CPermMessage>)> m_run;
    const std::function<void()> m_closed;
    std::string m_buffer;
    std::deque<std::shared_ptr<CPermMessage>> m_waiting;
    bool m_running = false;
    bool m_closing = false;
    QTimer m_partial;
};

} // namespace tqm_service

#endif
