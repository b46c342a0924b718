// POSIX: the Unix domain socket itself, non-blocking, each wait a poll()
// bounded by the caller's time.
#include "CPermClientSocket.h"

#include "pub_utility_api/CSecretWipe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tqm_service {

namespace {

int remaining(const QDeadlineTimer &deadline)
{
    // Qt gives -1 for a deadline that never expires, and a negative time would make poll() wait
    // without end; clamped to 0, it becomes a single check.
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// Whether fd became ready for events within timeoutMs.
bool waitFor(int fd, short events, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out anew each round, so signals cannot stretch the wait: of 100
        // ms, a signal after 60 leaves about 40 for the next poll().
        const int n = ::poll(&p, 1, remaining(deadline));
        // An error or hang-up also counts as ready, since revents is not looked at; the caller's
        // next system call tells which it was.
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// A full listen queue answers EAGAIN at once: the connection is tried again
// every millisecond until the deadline.
void pause()
{
    const timespec millisecond{0, 1000 * 1000};
    ::nanosleep(&millisecond, nullptr);
}

} // namespace

struct CPermClientSocket::SPrivate
{
    // -1 stands for no socket, and close() puts it back.
    int fd = -1;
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
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name;
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave room for its final zero, already there from the zeroed address: where
    // sun_path has 108 bytes, 107 fit and 108 are refused.
    if (file.isEmpty() || std::size_t(file.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, file.constData(), std::size_t(file.size()));

    d->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (d->fd < 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (::connect(d->fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // The socket turns writable when the attempt ends, well or badly, so SO_ERROR has to be
        // read to know which.
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (waitFor(d->fd, POLLOUT, remaining(deadline))
                && ::getsockopt(d->fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                return true;
            break;
        }
        // Other errors, such as no socket file at that path, end the attempt at once. The deadline
        // is checked after connect(), so even a time of 0 gets one try.
        if (errno != EAGAIN || deadline.hasExpired())
            break;
        pause();
    }
    close();
    return false;
}

bool CPermClientSocket::isConnected() const
{
    // Tells only that a descriptor is held: a daemon that went away shows here after a read or
    // write has failed and closed it.
    return d->fd >= 0;
}

qintptr CPermClientSocket::descriptor() const
{
    return d->fd;
}

bool CPermClientSocket::writeAll(const char *data, std::size_t size, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (d->fd >= 0 && size > 0) {
        // MSG_NOSIGNAL: a daemon gone away is an error here, not SIGPIPE.
        const ssize_t n = ::send(d->fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Running out of time leaves the socket open with perhaps half a message sent. The
            // stream cannot be continued then, so the caller has to drop it on false, as
            // CPermDaemonClient::exchange does.
            if (!waitFor(d->fd, POLLOUT, remaining(deadline)))
                break;
        } else {
            close();
        }
    }
    return d->fd >= 0 && size == 0;
}

CPermClientSocket::Read CPermClientSocket::read(std::string &buffer, int timeoutMs)
{
    if (d->fd < 0)
        return Read::Closed;
    // The end of the connection wakes the poll too, and recv() then says it.
    if (timeoutMs > 0 && !waitFor(d->fd, POLLIN, timeoutMs))
        return Read::Nothing;
    char chunk[kChunkBytes];
    ssize_t n;
    do {
        n = ::recv(d->fd, chunk, sizeof(chunk), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        // Bytes are added to what the buffer holds, so a message that comes in several pieces
        // grows together over several calls.
        buffer.append(chunk, std::size_t(n));
        tqm_public::CSecretWipe::wipe(chunk, std::size_t(n));
        return Read::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Read::Nothing;
    // Reached when recv() gave 0, the orderly end, or an error that waiting would not cure.
    close();
    return Read::Closed;
}

void CPermClientSocket::close()
{
    if (d->fd >= 0)
        ::close(d->fd);
    d->fd = -1;
}

} // namespace tqm_service
