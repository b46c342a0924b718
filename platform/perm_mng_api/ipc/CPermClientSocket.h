#ifndef TQM_SERVICE_CPERMCLIENTSOCKET_H
#define TQM_SERVICE_CPERMCLIENTSOCKET_H

#include <QString>

#include <cstddef>
#include <memory>
#include <string>

namespace tqm_service {

// A client's connection to the permission daemon's socket (CPermListener),
// used from one thread, every step bounded by the caller's time. On Linux
// the system's Unix domain socket itself, so that a host in daemon mode maps
// no Qt Network (and none of the libraries Qt Network brings); on Windows
// the pipe that CPermConnector opens, through QLocalSocket. What the daemon
// sends waits in the system's buffer until read() takes it (on Windows Qt
// reads a chunk ahead at most).
class CPermClientSocket
{
public:
    enum class Read { Data, Nothing, Closed };

    CPermClientSocket();
    ~CPermClientSocket();
    CPermClientSocket(const CPermClientSocket &) = delete;
    CPermClientSocket &operator=(const CPermClientSocket &) = delete;

    // name: an absolute socket path, or a name in the system's temporary
    // folder (as QLocalSocket takes it); on Windows a pipe name.
    bool connectTo(const QString &name, int timeoutMs);
    // False once the daemon closed the connection or it broke.
    bool isConnected() const;
    // The connection's descriptor (a pipe handle on Windows), for asking the
    // system who serves it (CServerAccount); -1 when not connected.
    qintptr descriptor() const;
    // All of size bytes, or false (the connection is then broken).
    bool writeAll(const char *data, std::size_t size, int timeoutMs);
    // Appends to buffer at most kChunkBytes of what the daemon sent,
    // waiting up to timeoutMs (0: not at all) for the first byte.
    Read read(std::string &buffer, int timeoutMs);
    void close();

    static const std::size_t kChunkBytes = 64 * 1024;

private:
    struct SPrivate;
    std::unique_ptr<SPrivate> d;
};

} // namespace tqm_service

#endif
