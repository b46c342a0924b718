#ifndef CPERMDSERVICE_H
#define CPERMDSERVICE_H

#include <functional>

// Windows: permd as a service of the Service Control Manager, started as
// "permd.exe --service [--profile NAME]". The daemon runs on the service's
// thread as it runs at a console; the manager's stop and shutdown requests
// go the way of Ctrl+C (CStopSignal), and the daemon's exit code becomes the
// service's.
class CPermdService
{
public:
    // The daemon from its command line to its stop; serving is called once
    // it serves its socket.
    using Body = int (*)(int argc, char *argv[], const std::function<void()> &serving);

    // Whether the command line asks for the service.
    static bool requested(int argc, char *argv[]);
    // Hands the process to the manager and runs body as the service; 2 when
    // the process was not started by the manager.
    static int run(int argc, char *argv[], Body body);
};

#endif
