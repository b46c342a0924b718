#include "CStatementWatchdog.h"

namespace tqm_service {

CStatementWatchdog &CStatementWatchdog::instance()
{
    static CStatementWatchdog watchdog;
    return watchdog;
}

CStatementWatchdog::~CStatementWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

quint64 CStatementWatchdog::arm(qintptr socket, int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { watch(); });
    const quint64 ticket = ++m_next;
    m_armed[ticket] = {socket, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), false};
    m_changed.notify_all();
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
    while (!m_stopping) {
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
            } else if (armed.deadline < next) {
                next = armed.deadline;
            }
        }
        if (next == std::chrono::steady_clock::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, next);
    }
}

} // namespace tqm_service
