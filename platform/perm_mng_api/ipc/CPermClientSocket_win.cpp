// Windows: the pipe CPermConnector opens, read and written through
// QLocalSocket, whose read buffer holds one chunk at most.
#include "CPermClientSocket.h"

#include "CPermConnector.h"
#include "pub_utility_api/CSecretWipe.h"

#include <QDeadlineTimer>
#include <QLocalSocket>

namespace tqm_service {

namespace {

int remaining(const QDeadlineTimer &deadline)
{
    // QLocalSocket waits without end on a negative time, so no value below 0 may leave here.
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

struct CPermClientSocket::SPrivate
{
    std::unique_ptr<QLocalSocket> socket;
};

CPermClientSocket::CPermClientSocket()
    : d(new SPrivate)
{
}

CPermClientSocket::~CPermClientSocket()
{
    close();
}

bool CPermClientSocket::connectTo(const QString &name, int timeoutMs)
{
    close();
    d->socket.reset(new QLocalSocket);
    // Bytes past one chunk stay in the pipe until read() makes room, which holds back a daemon
    // that sends faster than it is read.
    d->socket->setReadBufferSize(qint64(kChunkBytes));
    if (CPermConnector::connectTo(*d->socket, name, timeoutMs))
        return true;
    close();
    return false;
}

bool CPermClientSocket::isConnected() const
{
    return d->socket && d->socket->state() == QLocalSocket::ConnectedState;
}

qintptr CPermClientSocket::descriptor() const
{
    return d->socket ? d->socket->socketDescriptor() : -1;
}

bool CPermClientSocket::writeAll(const char *data, std::size_t size, int timeoutMs)
{
    if (!isConnected())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    // write() only queues the bytes; the loop below drives them out, each wait taking what is left
    // of the one deadline.
    bool flushed = d->socket->write(data, qint64(size)) == qint64(size);
    while (flushed && d->socket->bytesToWrite() > 0)
        flushed = d->socket->waitForBytesWritten(remaining(deadline));
    // A message cut short would spoil whatever followed it, so a failure or time-out gives up the
    // connection.
    if (!flushed)
        close();
    return flushed;
}

CPermClientSocket::Read CPermClientSocket::read(std::string &buffer, int timeoutMs)
{
    if (!isConnected())
        return Read::Closed;
    // Bytes already buffered are returned without waiting. When the wait fails, the state tells a
    // quiet daemon from one that closed the pipe.
    if (d->socket->bytesAvailable() == 0 && !d->socket->waitForReadyRead(timeoutMs))
        return isConnected() ? Read::Nothing : Read::Closed;
    QByteArray bytes = d->socket->read(qint64(kChunkBytes));
    buffer.append(bytes.constData(), std::size_t(bytes.size()));
    tqm_public::CSecretWipe::wipe(bytes.data(), std::size_t(bytes.size()));
    return Read::Data;
}

void CPermClientSocket::close()
{
    // abort() discards unsent bytes and does not wait for them, so closing cannot hold up the
    // caller.
    if (d->socket)
        d->socket->abort();
    d->socket.reset();
}

} // namespace tqm_service
