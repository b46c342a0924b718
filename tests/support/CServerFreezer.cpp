/*
 * Runs a stop and a resume action on a worker thread, with a pause before and between them. A new
 * freeze and the destructor first join the running one, and a failure stays in m_ok.
 */
#include "CServerFreezer.h"

#include <chrono>

CServerFreezer::CServerFreezer(Action stop, Action resume)
    : m_stop(std::move(stop))
    , m_resume(std::move(resume))
{
}

CServerFreezer::~CServerFreezer()
{
    wait();
}

void CServerFreezer::freeze(int afterMs, int lengthMs)
{
    wait();
    m_thread = std::thread([this, afterMs, lengthMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        bool ok = m_stop();
        m_frozen = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(lengthMs));
        // Resume comes first in the expression so that it runs even when stopping failed.
        ok = m_resume() && ok;
        m_frozen = false;
        m_ok = m_ok && ok;
    });
}

bool CServerFreezer::wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_ok;
}
