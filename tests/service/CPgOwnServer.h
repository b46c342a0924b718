#ifndef CPGOWNSERVER_H
#define CPGOWNSERVER_H

#include "CPgTestServer.h"

#include <QString>

#include <memory>

// A PostgreSQL server of the test's own (tools/pgtest.sh in a temporary
// folder), for faults that the shared server must not see: it can be
// stopped and resumed by its processes' ids, and is removed when this goes.
class CPgOwnServer
{
public:
    CPgOwnServer();
    ~CPgOwnServer();
    CPgOwnServer(const CPgOwnServer &) = delete;
    CPgOwnServer &operator=(const CPgOwnServer &) = delete;

    // Empty when the server runs.
    QString unavailableReason() const;
    CPgTestServer &server() { return *m_server; }
    // The folder of the server (its cluster in data/, owned by postgres when
    // the test runs as root).
    QString dir() const { return m_dir; }
    // The server's log, where it writes what log_statement asks for.
    QString logFile() const { return m_dir + QStringLiteral("/server.log"); }

    // Stops (SIGSTOP) or resumes (SIGCONT) the server's postmaster and every
    // process it started: the server keeps its connections but answers
    // nothing, as a hung host does.
    bool pause();
    bool resume();

private:
    bool signalAll(int signal);

    QString m_dir;
    qint64 m_pid = 0;
    bool m_started = false;
    std::unique_ptr<CPgTestServer> m_server;
};

#endif
