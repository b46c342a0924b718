#ifndef TQM_SERVICE_CSTATEMENTWATCHDOG_H
#define TQM_SERVICE_CSTATEMENTWATCHDOG_H

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace tqm_service {

// Cuts the connection of a statement that runs past its deadline. The
// server's own timeouts end a statement or a lock wait on a server that
// runs; a server that hangs (a stopped process, a host that froze) still has
// its kernel acknowledge every packet, so neither they nor TCP's timeouts
// fire, and the blocking call would wait for as long as the hang lasts.
// Shutting the socket down ends that call at once: the driver sees the
// connection closed. One thread watches every armed statement of the process.
// The server may still run what it had received when it resumes: cut then
// runs on a thread of its own, to ask the server to cancel the statement
// (a request that waits for as long as the server hangs).
class CStatementWatchdog
{
public:
    static CStatementWatchdog &instance();

    using Cut = std::function<void()>;

    // Watches socket for ms milliseconds from now; the ticket disarms it.
    quint64 arm(qintptr socket, int ms, const Cut &cut = Cut());
    // True when the deadline had passed and the socket was shut down.
    bool disarm(quint64 ticket);

private:
    struct SArmed
    {
        qintptr socket;
        std::chrono::steady_clock::time_point deadline;
        Cut onCut;
        bool cut;
    };

    CStatementWatchdog() = default;
    void watch();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<quint64, SArmed> m_armed;
    quint64 m_next = 0;
    bool m_started = false;
    // When the watching thread wakes next by itself.
    std::chrono::steady_clock::time_point m_wakeAt = std::chrono::steady_clock::time_point::min();
};

// Shuts a connected socket down in both directions (a file of its own for
// each system).
void shutDownSocket(qintptr socket);

} // namespace tqm_service

#endif
