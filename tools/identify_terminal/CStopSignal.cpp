#include "CStopSignal.h"

#include <atomic>

namespace {

// Lock-free, so that setting it is safe in a signal handler.
std::atomic<bool> g_requested{false};
static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the stop flag must be lock-free");

} // namespace

bool CStopSignal::requested()
{
    return g_requested.load();
}

void CStopSignal::request()
{
    g_requested.store(true);
}
