// Windows: the Service Control Manager's dispatcher takes the process's
// main thread; the service's own thread runs the daemon, Qt's application
// object and event loop included.
#include "CPermdService.h"

#include "CStopSignal.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// How long the manager is told to wait: a start opens the store (its bound
// applies), a stop lets the calls being served finish.
constexpr DWORD kStartWaitMs = 30000;
constexpr DWORD kStopWaitMs = 15000;

struct SService
{
    int argc = 0;
    char **argv = nullptr;
    CPermdService::Body body = nullptr;
    int code = 0;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status {};
    std::mutex lock; // the manager's thread and the service's both report
};

SService g_service;

void report(DWORD state, DWORD waitHint = 0)
{
    std::lock_guard<std::mutex> guard(g_service.lock);
    SERVICE_STATUS &s = g_service.status;
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWaitHint = waitHint;
    s.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : s.dwCheckPoint + 1;
    if (state == SERVICE_STOPPED && g_service.code != 0) {
        s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        s.dwServiceSpecificExitCode = DWORD(g_service.code);
    }
    SetServiceStatus(g_service.handle, &s);
}

DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING, kStopWaitMs);
        // The stop a console's Ctrl+C asks for: the daemon finishes the
        // calls it serves, then ends.
        CStopSignal::request();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    // One service in the process: the manager does not check the name.
    g_service.handle = RegisterServiceCtrlHandlerExW(L"", onControl, nullptr);
    if (!g_service.handle)
        return;
    report(SERVICE_START_PENDING, kStartWaitMs);
    g_service.code = g_service.body(g_service.argc, g_service.argv, [] { report(SERVICE_RUNNING); });
    report(SERVICE_STOPPED);
}

} // namespace

bool CPermdService::requested(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--service") == 0)
            return true;
    }
    return false;
}

int CPermdService::run(int argc, char *argv[], Body body)
{
    g_service.argc = argc;
    g_service.argv = argv;
    g_service.body = body;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L""), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr, "permd: --service is for the Service Control Manager (error %lu)\n", GetLastError());
        return 2;
    }
    return g_service.code;
}
