#ifndef CSTOPSIGNAL_H
#define CSTOPSIGNAL_H

// Notes a request to stop, from SIGINT or SIGTERM on POSIX systems and from
// Ctrl+C, Ctrl+Break or closing the console on Windows, so that a long-running
// verb can finish its current step and exit cleanly. The handler only sets
// a flag; the verb looks at it between steps.
class CStopSignal
{
public:
    static void install();
    static bool requested();
    // Sets the flag; async-signal-safe, for the platform's handler.
    static void request();
};

#endif
