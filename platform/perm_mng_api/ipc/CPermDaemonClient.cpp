#include "CPermDaemonClient.h"

#include "CIdentifyMemory.h"
#include "CPermClientSocket.h"
#include "CPermMessage.h"
#include "CPermOperation.h"
#include "CPermTransport.h"
#include "CServerAccount.h"
#include "CThreadValue.h"
#include "pub_logger_api/LoggerApi.h"
#include "pub_utility_api/CSecretWipe.h"

#include <log4cplus/loggingmacros.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTextCodec>

#include <atomic>
#include <climits>
#include <map>
#include <memory>

namespace tqm_service {

namespace {

// The largest answer taken: a picture of the largest size a station may
// allow, and its other values.
const std::size_t kMaxAnswerBytes = 65 * 1024 * 1024;
// The most a tick reads of what waits (pushes the daemon sent between two
// ticks), a chunk of CPermClientSocket at a time, so that a flood cannot
// hold it up: past this the bytes wait in the socket, and the daemon stops
// pushing what is unchanged.
const int kReadsPerTick = 4;

std::atomic<unsigned long long> g_serial{0};

struct SConnection
{
    // Read as the connection is made, so that a changed setting counts
    // from the next connection on, and a call reads no file.
    CPermTransport transport;
    std::unique_ptr<CPermClientSocket> socket;
    std::string buffer;
    quint32 lastCall = 0;
    // The identification this thread's calls run in the daemon, as last
    // heard; kept across connections, so that a daemon that restarted
    // carries it on.
    qint64 identifyRequest = 0;
    // What the daemon last said of it, and when it last said anything.
    CIdentifyMemory identify;
    QElapsedTimer heard;
    // Why the last connection was refused, said once in the log while the
    // same server keeps answering.
    QString refusal;

    void drop()
    {
        socket.reset();
        if (!buffer.empty())
            tqm_public::CSecretWipe::wipe(&buffer[0], buffer.size());
        buffer.clear();
    }
    ~SConnection() { drop(); }
};

using SConnections = std::map<unsigned long long, std::unique_ptr<SConnection>>;

CThreadValue<SConnections> &threadConnections()
{
    static auto *const connections = new CThreadValue<SConnections>;
    return *connections;
}

SConnection &connectionOf(unsigned long long serial)
{
    std::unique_ptr<SConnection> &slot = threadConnections().local()[serial];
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
        tqm_public::CSecretWipe::wipe(&bytes[0], bytes.size());
}

// The names this process types are in its local encoding; the daemon reads
// them in that one, whatever its own.
void addEncoding(CPermMessage &call)
{
    const QByteArray encoding = QTextCodec::codecForLocale()->name();
    call.addBytes(std::string(encoding.constData(), std::size_t(encoding.size())));
}

int remaining(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// A message the daemon sent unasked.
void absorb(SConnection &c, const CPermMessage &push)
{
    c.heard.restart();
    if (push.operation() == CPermOperation::IdentifyState) {
        c.identify.take(push);
        qint64 running = 0;
        if (push.int64At(6, running))
            c.identifyRequest = running;
    }
}

// Takes in, without waiting, what the daemon pushed since the last call.
// Anything but a push between calls is a broken connection.
void takePushes(SConnection &c)
{
    if (!c.socket)
        return;
    for (int read = 0; read < kReadsPerTick; ++read) {
        if (c.socket->read(c.buffer, 0) != CPermClientSocket::Read::Data)
            break;
    }
    CPermMessage push;
    for (;;) {
        const CPermMessage::Frame frame = CPermMessage::take(c.buffer, kMaxAnswerBytes, push);
        if (frame == CPermMessage::Frame::Incomplete)
            return;
        if (frame == CPermMessage::Frame::Invalid || !CPermOperation::isPush(push.operation())) {
            c.drop();
            return;
        }
        absorb(c, push);
    }
}

// Whether a connection kept from an earlier call is still good: one the
// daemon closed (it ended or restarted) shows as unconnected, or as bytes
// that are no push.
bool stillUsable(SConnection &c)
{
    takePushes(c);
    return c.socket && c.socket->isConnected();
}

// Whether the daemon's own account serves the new connection. Nothing has
// been sent on it yet, and nothing is when another account serves it (a
// process that took the socket's name while no daemon ran).
bool servedByDaemon(SConnection &c)
{
    QString why;
    if (CServerAccount::serves(c.socket->descriptor(), c.transport.account, why)) {
        c.refusal.clear();
        return true;
    }
    if (why != c.refusal) {
        c.refusal = why;
        bool ok = false;
        log4cplus::Logger logger = tqm_public::getLogger(ok);
        if (ok)
            LOG4CPLUS_ERROR(logger, QStringLiteral("the permission daemon's socket %1 is refused: %2; nothing was sent")
                                        .arg(c.transport.socket, why)
                                        .toStdString());
    }
    return false;
}

void clearOutputs(std::string &userName, std::string &tempPwd, std::string &devTag, std::string &imageData,
                  std::string &strErr)
{
    userName.clear();
    tempPwd.clear();
    devTag.clear();
    imageData.clear();
    strErr.clear();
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
    SConnections *own = threadConnections().find();
    if (!own)
        return;
    own->erase(m_serial);
    // The map goes with the thread's last connection, so that the main
    // thread, which ends with the process where nothing destroys it, keeps
    // nothing once its clients are closed.
    if (own->empty())
        threadConnections().reset();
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
        if (c.socket && !stillUsable(c))
            c.drop();
        if (!c.socket) {
            c.socket.reset(new CPermClientSocket);
            if (!c.socket->connectTo(c.transport.socket, remaining(deadline)) || !servedByDaemon(c)) {
                c.drop();
                return -1;
            }
        }
        call.setCall(++c.lastCall);
        frame.clear();
        call.encode(frame);
        const bool flushed = c.socket->writeAll(frame.data(), frame.size(), remaining(deadline));
        tqm_public::CSecretWipe::wipe(&frame[0], frame.size());
        if (flushed)
            break;
        c.drop();
        if (!reused || deadline.hasExpired())
            return -1;
    }

    for (;;) {
        switch (CPermMessage::take(c.buffer, kMaxAnswerBytes, answer)) {
        case CPermMessage::Frame::Complete: {
            if (answer.call() == 0 && CPermOperation::isPush(answer.operation())) {
                absorb(c, answer);
                continue;
            }
            c.heard.restart();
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
        if (c.socket->read(c.buffer, remaining(deadline)) != CPermClientSocket::Read::Data) {
            // No answer in time, or the daemon went away mid-call.
            c.drop();
            return -1;
        }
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
    addEncoding(call);
    CPermMessage answer;
    return exchange(call, answer);
}

int CPermDaemonClient::checkUserPwd(const std::string &userName, const std::string &password)
{
    CPermMessage call(CPermOperation::CheckPassword, 0);
    addName(call, userName);
    addPassword(call, password);
    addEncoding(call);
    CPermMessage answer;
    return exchange(call, answer);
}

int CPermDaemonClient::getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups)
{
    groups.clear();
    CPermMessage call(CPermOperation::UserGroups, 0);
    call.addBytes(cut(userName, CPermOperation::kMaxNameBytes));
    addEncoding(call);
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
    SConnection &c = connectionOf(m_serial);
    // What was pushed before this answer is of the identification it ended.
    c.identify.clear();
    qint64 running = 0;
    if (answer.int64At(1, running))
        c.identifyRequest = running;
    return code;
}

// The tick. While the daemon watches the identification it pushes each
// change, and the tick answers from what it last pushed, without waiting:
// a final outcome once, the waiting state (or the store's -1) as long as the
// daemon is heard from within the call deadline. A daemon silent for longer
// gives -1 and the connection is dropped. Otherwise (no state held yet, the
// connection gone, the outcome reported) the tick asks the daemon, sending
// the request it knows runs, which a restarted daemon takes over.
int CPermDaemonClient::getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                                          std::string &imageData, std::string &strErr)
{
    SConnection &c = connectionOf(m_serial);
    takePushes(c);
    if (c.identify.final())
        return c.identify.report(userName, tempPwd, devTag, imageData, strErr);
    const bool connected = c.socket && c.socket->isConnected();
    if (c.identify.holds() && connected) {
        if (c.heard.elapsed() < c.transport.callTimeoutMs)
            return c.identify.report(userName, tempPwd, devTag, imageData, strErr);
        c.drop();
        c.identify.clear();
        clearOutputs(userName, tempPwd, devTag, imageData, strErr);
        return -1;
    }
    c.identify.clear();

    CPermMessage call(CPermOperation::IdentifyResult, 0);
    call.addInt64(c.identifyRequest);
    CPermMessage answer;
    exchange(call, answer);
    // A final outcome pushed before this answer came first: the daemon,
    // which runs the connection's polls and calls one after another, had
    // nothing running by the time it answered.
    if (c.identify.final())
        return c.identify.report(userName, tempPwd, devTag, imageData, strErr);
    c.identify.clear();
    int code = -1;
    qint64 running = 0;
    if (!CIdentifyMemory::unpack(answer, code, userName, tempPwd, devTag, imageData, strErr, running))
        return -1;
    c.identifyRequest = running;
    // A running identification is watched by the daemon from this answer on.
    if (running > 0)
        c.identify.take(answer);
    return code;
}

int CPermDaemonClient::cancelBIdentify()
{
    CPermMessage call(CPermOperation::CancelIdentify, 0);
    SConnection &c = connectionOf(m_serial);
    call.addInt64(c.identifyRequest);
    CPermMessage answer;
    const int code = exchange(call, answer);
    c.identify.clear();
    if (code == 0)
        c.identifyRequest = 0;
    return code;
}

} // namespace tqm_service
