/*
 * Plays the server end of a local socket on a thread of its own, answering complete calls with a
 * prepared message, preceded by any prepared pushes. The public methods pass their work to that
 * thread and wait for it, so the shared state needs no lock. One client is served at a time, and a
 * newer connection replaces it. push, flood and handedOver use that client directly, so a
 * connection must exist first.
 */
#include "CFakePermd.h"

#include "CPermOperation.h"

#include <QLocalServer>
#include <QLocalSocket>

using tqm_service::CPermMessage;
namespace CPermOperation = tqm_service::CPermOperation;

CFakePermd::CFakePermd(const QString &socket)
{
    // The thread must run before the first onThread call, which would otherwise wait forever.
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    onThread([this, socket] {
        m_server = new QLocalServer(m_context);
        // On Unix a socket file left by a crashed process would make listen fail.
        QLocalServer::removeServer(socket);
        m_listening = m_server->listen(socket);
        QObject::connect(m_server, &QLocalServer::newConnection, m_context, [this] {
            while (QLocalSocket *client = m_server->nextPendingConnection()) {
                if (m_client)
                    m_client->deleteLater();
                m_client = client;
                // Half a frame from the previous client must not be joined to the new one's data.
                m_buffer.clear();
                m_written = 0;
                ++m_connections;
                QObject::connect(client, &QLocalSocket::readyRead, m_context, [this] { read(); });
            }
        });
    });
}

CFakePermd::~CFakePermd()
{
    // Deletes the server and its sockets on the thread they live in, which has to happen while its
    // event loop still runs.
    onThread([this] { delete m_context; });
    m_thread.quit();
    m_thread.wait();
}

void CFakePermd::onThread(const std::function<void()> &work)
{
    // Blocks until the work is done, so lambdas may capture locals by reference. Calling it from
    // m_thread itself would deadlock.
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

CPermMessage CFakePermd::identifyState(int code, const std::string &user, const std::string &oneTime,
                                       const std::string &error, qint64 running, bool push)
{
    CPermMessage m(push ? CPermOperation::IdentifyState : CPermOperation::IdentifyResult, 0);
    m.addInt(code);
    m.addBytes(user);
    m.addBytes(oneTime);
    m.addBytes(user.empty() ? std::string() : std::string("cam-1"));
    m.addBytes(std::string());
    m.addBytes(error);
    m.addInt64(running);
    return m;
}

void CFakePermd::answerWith(const CPermMessage &answer, const std::vector<CPermMessage> &pushesFirst)
{
    onThread([this, answer, pushesFirst] {
        m_answer = answer;
        m_pushesFirst = pushesFirst;
    });
}

void CFakePermd::read()
{
    // One readyRead may bring part of a frame or several; an incomplete rest waits in the buffer.
    m_buffer += m_client->readAll().toStdString();
    CPermMessage call;
    while (CPermMessage::take(m_buffer, 1 << 20, call) == CPermMessage::Frame::Complete) {
        ++m_calls;
        std::string frames;
        for (const CPermMessage &p : m_pushesFirst)
            p.encode(frames);
        // Works on a copy, so the prepared answer stays unchanged while the operation and call
        // number are taken from the request.
        CPermMessage answer(m_answer);
        answer.setOperation(call.operation());
        answer.setCall(call.call());
        answer.encode(frames);
        m_written += m_client->write(frames.data(), qint64(frames.size()));
        m_client->flush();
    }
}

void CFakePermd::push(const CPermMessage &message)
{
    onThread([this, message] {
        std::string frame;
        message.encode(frame);
        m_written += m_client->write(frame.data(), qint64(frame.size()));
        m_client->flush();
    });
}

void CFakePermd::flood(const CPermMessage &message, qint64 bytes)
{
    onThread([this, message, bytes] {
        std::string frame;
        message.encode(frame);
        std::string many;
        // Whole frames are sent, so the total may exceed the request: with 100-byte frames, 250
        // bytes become 300.
        while (qint64(many.size()) < bytes)
            many += frame;
        m_written += m_client->write(many.data(), qint64(many.size()));
    });
}

qint64 CFakePermd::handedOver()
{
    qint64 handed = 0;
    // Bytes accepted by the socket minus those still queued in it: 300 written with 120 waiting
    // gives 180.
    onThread([this, &handed] { handed = m_written - m_client->bytesToWrite(); });
    return handed;
}
