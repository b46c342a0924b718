#ifndef CTESTACCOUNT_H
#define CTESTACCOUNT_H

#include <QString>

// The account the tests run as, as the permission daemon sees its peers.
class CTestAccount
{
public:
    // A group the test process is in, in the form a role group setting
    // takes: its name on POSIX systems, its SID on Windows (the token's
    // primary group).
    static QString ownGroup();
    // The test process's own account by name, as daemon_account takes it:
    // the daemon a test starts runs as that account.
    static QString ownUser();
    // Why the tests cannot make accounts and groups and run programs as
    // them here; empty when they can.
    static QString accountsUnavailable();
};

#endif
