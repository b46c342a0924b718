/*
 * Passes work from many threads to one worker through a queue of pointers to items on the callers'
 * stacks. run() sleeps until serve() marks its item done, so the item outlives its use.
 */
#include "CStoreThread.h"

namespace tqm_service {

CStoreThread::CStoreThread()
    : m_thread([this] { serve(); })
{
}

CStoreThread::~CStoreThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

void CStoreThread::run(const std::function<void()> &work)
{
    // Queued instead, the work would wait for the very thread it blocks.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        work();
        return;
    }
    SWork item{work};
    enqueue(item);
    waitFor(item);
}

void CStoreThread::enqueue(SWork &item)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(&item);
    m_queued.notify_one();
}

void CStoreThread::waitFor(const SWork &item)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&item] { return item.done; });
}

void CStoreThread::serve()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        SWork *item = m_queue.front();
        m_queue.pop_front();
        // Released during the work, so that other threads can queue theirs.
        lock.unlock();
        item->work();
        lock.lock();
        item->done = true;
        // Wakes all waiters, as they share m_done and each checks its own item.
        m_done.notify_all();
    }
}

} // namespace tqm_service
