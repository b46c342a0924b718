#ifndef TQM_SERVICE_CPERMDAEMONCONNECTION_H
#define TQM_SERVICE_CPERMDAEMONCONNECTION_H

#include "CIdentification.h"
#include "CPeerIdentity.h"
#include "CPermMngService.h"
#include "CPermMessage.h"

#include <QElapsedTimer>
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
// the answers back in order. While the peer's identification runs, the
// connection polls it between the peer's calls, as one more call of the
// same queue, and pushes the poll's outcome when it changed (IdentifyState),
// so that the panel's tick reads it from memory; with nothing else to send
// it sends Alive now and then.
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
    // The identification request the peer's last answer said runs, or 0.
    qint64 watchedRequest() const { return m_watched; }
    // Polls the running identification once more, after whatever the
    // connection is doing now, and runs then when that poll's outcome is
    // out (at once when none runs; after pushFirstMs at the latest).
    void pollSoon(std::function<void()> then);

    // A non-final push is left out while this much waits unread: the next
    // poll sends the state then current.
    static constexpr qint64 kPushBacklogBytes = 64 * 1024;

private:
    void readCalls();
    void next();
    void write(const CPermMessage &message);
    void watch(const CPermMessage &answer);
    void pushed(const CPermMessage &poll);
    void keepAlive();
    void runAfterPoll(std::vector<std::function<void()>> &waiting);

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

    qint64 m_watched = 0;
    bool m_polling = false; // the call running is the connection's own poll
    bool m_pollWanted = false;
    std::string m_lastPush; // the last non-final push's frame
    std::vector<std::function<void()>> m_afterNextPoll;
    std::vector<std::function<void()>> m_afterThisPoll;
    QTimer m_watch;
    QTimer m_alive;
    QTimer m_pollCap;
    QElapsedTimer m_lastWrite;
};

} // namespace tqm_service

#endif
