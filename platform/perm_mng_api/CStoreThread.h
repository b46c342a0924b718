#ifndef TQM_SERVICE_CSTORETHREAD_H
#define TQM_SERVICE_CSTORETHREAD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tqm_service {

// One thread that runs the work handed to it, one piece after another, for
// a service whose store work must all share one connection (a store
// connection belongs to the thread that opened it). Work handed over on
// this thread itself runs at once. The work run here never waits for
// another thread's, so no caller waits in a circle.
class CStoreThread
{
    struct SWork
    {
        std::function<void()> work;
        bool done = false;
    };

public:
    CStoreThread();
    // Runs what was handed over before, then ends the thread.
    ~CStoreThread();
    CStoreThread(const CStoreThread &) = delete;
    CStoreThread &operator=(const CStoreThread &) = delete;

    // Runs work here and waits for it.
    void run(const std::function<void()> &work);

private:
    void enqueue(SWork &item);
    void waitFor(const SWork &item);
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_done;
    std::deque<SWork *> m_queue;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the rest stands
};

} // namespace tqm_service

#endif
