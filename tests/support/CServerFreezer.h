#ifndef CSERVERFREEZER_H
#define CSERVERFREEZER_H

#include <atomic>
#include <functional>
#include <thread>

// Freezes a server for a while on a thread of its own, starting a given
// time from now, while the test's own thread makes its calls: stop and
// resume do the freezing (SIGSTOP and SIGCONT of the server's processes).
class CServerFreezer
{
public:
    using Action = std::function<bool()>;

    CServerFreezer(Action stop, Action resume);
    ~CServerFreezer();
    CServerFreezer(const CServerFreezer &) = delete;
    CServerFreezer &operator=(const CServerFreezer &) = delete;

    // Stops the server afterMs from now and resumes it lengthMs later.
    void freeze(int afterMs, int lengthMs);
    // Waits until the server runs again; false when stopping or resuming
    // failed.
    bool wait();
    // True while the server is stopped.
    bool frozen() const { return m_frozen; }

private:
    Action m_stop;
    Action m_resume;
    std::thread m_thread;
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_ok{true};
};

#endif
