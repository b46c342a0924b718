#ifndef CFAKEPERMD_H
#define CFAKEPERMD_H

#include "CPermMessage.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

// A stand-in for the permission daemon on a socket, on a thread of its own,
// for what a client does with the daemon's pushes: it answers every call as
// the test set, counts the calls and connections, and writes what the test
// pushes to the client connected last.
class CFakePermd
{
public:
    explicit CFakePermd(const QString &socket);
    ~CFakePermd();

    bool listening() const { return m_listening; }
    // An IdentifyResult answer, or its push (IdentifyState).
    static tqm_service::CPermMessage identifyState(int code, const std::string &user, const std::string &oneTime,
                                                   const std::string &error, qint64 running, bool push);
    // The answer of every call from now on (its operation and number are the
    // call's), and what is pushed just before it.
    void answerWith(const tqm_service::CPermMessage &answer,
                    const std::vector<tqm_service::CPermMessage> &pushesFirst = {});
    // Writes message to the client now; returns once Qt has it.
    void push(const tqm_service::CPermMessage &message);
    // Writes message over and over, bytes in all, as fast as the client takes it.
    void flood(const tqm_service::CPermMessage &message, qint64 bytes);
    // Of all written to the client, what left the fake (written, not waiting).
    qint64 handedOver();
    int calls() const { return m_calls; }
    int connections() const { return m_connections; }

private:
    void onThread(const std::function<void()> &work);
    void read();

    QThread m_thread;
    QObject *m_context = nullptr;
    QLocalServer *m_server = nullptr;
    QLocalSocket *m_client = nullptr;
    std::string m_buffer;
    tqm_service::CPermMessage m_answer;
    std::vector<tqm_service::CPermMessage> m_pushesFirst;
    qint64 m_written = 0;
    bool m_listening = false;
    std::atomic<int> m_calls{0};
    std::atomic<int> m_connections{0};
};

#endif
