#ifndef COSUSER_H
#define COSUSER_H

#include <QString>

// The operating-system account this process runs as, which the audit trail
// names as the author of an administrative change. Taken from the system,
// not from the environment, which the caller could set to anything.
class COsUser
{
public:
    static QString name();
    // The system's administrator (root), who maintains the store directly
    // even where the permission daemon serves everyone else. Never on
    // Windows, where administrators go through the daemon too.
    static bool isRoot();
};

#endif
