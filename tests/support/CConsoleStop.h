#ifndef CCONSOLESTOP_H
#define CCONSOLESTOP_H

class QProcess;

// Stops a console program of the test as a person would: SIGTERM on POSIX,
// a console control event on Windows. On Windows the event reaches only the
// processes of the sender's console in the group it names, so the child is
// started in a process group of its own in this test's console.
class CConsoleStop
{
public:
    // Before process starts.
    static void prepare(QProcess &process);
    // False when no stop request could be sent.
    static bool request(QProcess &process);
};

#endif
