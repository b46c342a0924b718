#include "CStatementWatchdog.h"

#include <thread>

namespace tqm_service {

CStatementWatchdog &CStatementWatchdog::instance()
{
    // Never destroyed, its thread never joined: the process's end stops it.
    // Joining during static destruction could deadlock where a library's
    // statics are torn down under the loader's lock (Windows).
    static CStatementWatchdog *const watchdog = new CStatementWatchdog;
    return *watchdog;
}

quint64 CStatementWatchdog::arm(qintptr socket, int ms, const Cut &cut)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
        std::thread([this] { watch(); }).detach();
        m_started = true;
    }
    const quint64 ticket = ++m_next;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    m_armed[ticket] = {socket, deadline, cut, false};
    // The watching thread is woken only when it would wake too late.
    if (deadline < m_wakeAt)
        m_changed.notify_one();
    return ticket;
}

bool CStatementWatchdog::disarm(quint64 ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_armed.find(ticket);
    if (found == m_armed.end())
        return false;
    const bool cut = found->second.cut;
    m_armed.erase(found);
    return cut;
}

void CStatementWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        auto next = std::chrono::steady_clock::time_point::max();
        const auto now = std::chrono::steady_clock::now();
        // Under the lock, so that a statement disarmed is never cut after.
        for (auto &entry : m_armed) {
            SArmed &armed = entry.second;
            if (armed.cut)
                continue;
            if (armed.deadline <= now) {
                shutDownSocket(armed.socket);
                armed.cut = true;
                if (armed.onCut)
                    std::thread(std::move(armed.onCut)).detach();
            } else if (armed.deadline < next) {
                next = armed.deadline;
            }
        }
        m_wakeAt = next;
        if (next == std::chrono::steady_clock::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, next);
    }
}

} // namespace tqm_service
