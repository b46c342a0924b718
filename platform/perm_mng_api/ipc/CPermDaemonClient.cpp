#include "CPermDaemonClient.h"

#include "CPermConnector.h"
#include "CPermMessage.h"
#include "CPermOperation.h"
#include "CPermTransport.h"

#include <sodium.h>

#include <QDeadlineTimer>
#include <QLocalSocket>

#include <atomic>
#include <climits>
#include <map>
#include <memory>

namespace tqm_service {

namespace {

// The largest answer taken: a picture of the largest size a station may
// allow, and its other values.
const std::size_t kMaxAnswerBytes = 65 * 1024 * 1024;

std::atomic<unsigned long long> g_serial{0};

struct SConnection
{
    // Read as the connection is made, so that a changed setting counts
    // from the next connection on, and a call reads no file.
    CPermTransport transport;
    std::unique_ptr<QLocalSocket> socket;
    std::string buffer;
    quint32 lastCall = 0;
    // The identification this thread's calls run in the daemon, as last
    // heard; kept across connections, so that a daemon that restarted
    // carries it on.
    qint64 identifyRequest = 0;

    void drop()
    {
        if (socket)
            socket->abort();
        socket.reset();
        if (!buffer.empty())
            sodium_memzero(&buffer[0], buffer.size());
        buffer.clear();
    }
    ~SConnection() { drop(); }
};

thread_local std::map<unsigned long long, std::unique_ptr<SConnection>> t_connections;

SConnection &connectionOf(unsigned long long serial)
{
    std::unique_ptr<SConnection> &slot = t_connections[serial];
    if (!slot)
        slot.reset(new SConnection);
    return *slot;
}

// One byte past what the service reads: as long as the service reads it,
// and no longer.
std::string cut(const std::string &text, std::size_t limit)
{
    return text.size() <= limit + 1 ? text : text.substr(0, limit + 1);
}

void addName(CPermMessage &call, const std::string &name)
{
    call.addBytes(cut(name, CPermOperation::kMaxNameBytes));
    call.addInt(qint32(qMin<std::size_t>(name.size(), INT_MAX)));
}

void addPassword(CPermMessage &call, const std::string &password)
{
    std::string bytes = cut(password, CPermOperation::kMaxPasswordBytes);
    call.addBytes(bytes);
    if (!bytes.empty())
        sodium_memzero(&bytes[0], bytes.size());
}

int remaining(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// Whether a connection kept from an earlier call is still good: one the
// daemon closed (it ended or restarted) shows as unconnected, or as bytes
// nobody asked for.
bool stillUsable(QLocalSocket &socket)
{
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    socket.waitForReadyRead(0);
    return socket.state() == QLocalSocket::ConnectedState && socket.bytesAvailable() == 0;
}

} // namespace

CPermDaemonClient::CPermDaemonClient(const QString &profile)
    : m_profile(profile)
    , m_serial(++g_serial)
{
}

CPermDaemonClient::~CPermDaemonClient()
{
    closeConnections();
}

void CPermDaemonClient::closeConnections()
{
    t_connections.erase(m_serial);
}

int CPermDaemonClient::exchange(CPermMessage &call, CPermMessage &answer)
{
    SConnection &c = connectionOf(m_serial);
    if (!c.socket)
        c.transport = CPermTransport::load(m_profile);
    const QDeadlineTimer deadline(c.transport.callTimeoutMs);

    std::string frame;
    // A call that could not be written at all never reached the daemon: on
    // a connection kept from before (the daemon may have restarted since) it
    // is sent once more on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = c.socket && attempt == 0;
        if (c.socket && !stillUsable(*c.socket))
            c.drop();
        if (!c.socket) {
            c.socket.reset(new QLocalSocket);
            if (!CPermConnector::connectTo(*c.socket, c.transport.socket, remaining(deadline))) {
                c.drop();
                return -1;
            }
        }
        call.setCall(++c.lastCall);
        frame.clear();
        call.encode(frame);
        const bool written = c.socket->write(frame.data(), qint64(frame.size())) == qint64(frame.size());
        sodium_memzero(&frame[0], frame.size());
        bool flushed = written;
        while (flushed && c.socket->bytesToWrite() > 0)
            flushed = c.socket->waitForBytesWritten(remaining(deadline));
        if (flushed)
            break;
        c.drop();
        if (!reused || deadline.hasExpired())
            return -1;
    }

    for (;;) {
        switch (CPermMessage::take(c.buffer, kMaxAnswerBytes, answer)) {
        case CPermMessage::Frame::Complete: {
            qint32 code = -1;
            if (answer.call() != c.lastCall || answer.operation() != call.operation() || !answer.intAt(0, code)) {
                c.drop();
                return -1;
            }
            return code;
        }
        case CPermMessage::Frame::Invalid:
            c.drop();
            return -1;
        case CPermMessage::Frame::Incomplete:
            break;
        }
        if (c.socket->bytesAvailable() == 0 && !c.socket->waitForReadyRead(remaining(deadline))) {
            // No answer in time, or the daemon went away mid-call.
            c.drop();
            return -1;
        }
        QByteArray bytes = c.socket->readAll();
        c.buffer.append(bytes.constData(), std::size_t(bytes.size()));
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    }
}

int CPermDaemonClient::simpleCall(quint16 operation)
{
    CPermMessage call(operation, 0);
    CPermMessage answer;
    return exchange(call, answer);
}

int CPermDaemonClient::init()
{
    return simpleCall(CPermOperation::Init);
}

int CPermDaemonClient::userLogin(const std::string &userName, const std::string &password, int groupId,
                                 int expireTime, const std::string &auditNote, bool verifyOnly)
{
    CPermMessage call(CPermOperation::UserLogin, 0);
    addName(call, userName);
    addPassword(call, password);
    call.addInt(groupId);
    call.addInt(expireTime);
    call.addBytes(cut(auditNote, CPermOperation::kMaxNoteBytes));
    call.addInt(verifyOnly ? 1 : 0);
    CPermMessage answer;
    return exchange(call, answer);
}

int CPermDaemonClient::checkUserPwd(const std::string &userName, const std::string &password)
{
    CPermMessage call(CPermOperation::CheckPassword, 0);
    addName(call, userName);
    addPassword(call, password);
    CPermMessage answer;
    return exchange(call, answer);
}

int CPermDaemonClient::getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups)
{
    groups.clear();
    CPermMessage call(CPermOperation::UserGroups, 0);
    call.addBytes(cut(userName, CPermOperation::kMaxNameBytes));
    CPermMessage answer;
    const int code = exchange(call, answer);
    // The groups follow the code as pairs of id and name.
    for (int i = 1; code == 0 && i + 1 < answer.count(); i += 2) {
        SUsergIdName group;
        if (!answer.intAt(i, group.usergId) || !answer.bytesAt(i + 1, group.usergName)) {
            groups.clear();
            return -1;
        }
        groups.push_back(group);
    }
    return code;
}

int CPermDaemonClient::startBIdentify()
{
    CPermMessage call(CPermOperation::StartIdentify, 0);
    CPermMessage answer;
    const int code = exchange(call, answer);
    qint64 running = 0;
    if (answer.int64At(1, running))
        connectionOf(m_serial).identifyRequest = running;
    return code;
}

int CPermDaemonClient::getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                                          std::string &imageData, std::string &strErr)
{
    CPermMessage call(CPermOperation::IdentifyResult, 0);
    qint64 &known = connectionOf(m_serial).identifyRequest;
    call.addInt64(known);
    CPermMessage answer;
    const int code = exchange(call, answer);
    if (answer.count() != 7 || !answer.bytesAt(1, userName) || !answer.bytesAt(2, tempPwd)
        || !answer.bytesAt(3, devTag) || !answer.bytesAt(4, imageData) || !answer.bytesAt(5, strErr)
        || !answer.int64At(6, known)) {
        userName.clear();
        tempPwd.clear();
        devTag.clear();
        imageData.clear();
        strErr.clear();
        return -1;
    }
    return code;
}

int CPermDaemonClient::cancelBIdentify()
{
    CPermMessage call(CPermOperation::CancelIdentify, 0);
    qint64 &known = connectionOf(m_serial).identifyRequest;
    call.addInt64(known);
    CPermMessage answer;
    const int code = exchange(call, answer);
    if (code == 0)
        known = 0;
    return code;
}

} // namespace tqm_service
