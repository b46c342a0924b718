#include "CStopSignal.h"

#include <atomic>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <signal.h>
#endif

namespace {

// Lock-free, so that setting it is safe in a signal handler.
std::atomic<bool> g_requested{false};
static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the stop flag must be lock-free");

} // namespace

bool CStopSignal::requested()
{
    return g_requested.load();
}

#if defined(_WIN32)

namespace {

BOOL WINAPI onConsoleEvent(DWORD)
{
    g_requested.store(true);
    return TRUE;
}

} // namespace

void CStopSignal::install()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

#else

namespace {

void onSignal(int)
{
    g_requested.store(true);
}

} // namespace

void CStopSignal::install()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

#endif
