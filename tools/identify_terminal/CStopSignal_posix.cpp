// POSIX: SIGINT and SIGTERM.
#include "CStopSignal.h"

#include <signal.h>

namespace {

void onSignal(int)
{
    CStopSignal::request();
}

} // namespace

void CStopSignal::install()
{
    // Zeroed, so SA_RESTART is not set: a blocking call that the signal interrupts may return with
    // EINTR.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
