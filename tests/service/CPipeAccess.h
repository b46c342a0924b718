#ifndef CPIPEACCESS_H
#define CPIPEACCESS_H

#include <QList>
#include <QString>

class QLocalSocket;

// A named pipe's security descriptor as a client reads it back (Windows).
class CPipeAccess
{
public:
    struct SEntry
    {
        bool allows = false;
        QString sid;
        quint32 mask = 0;
    };

    // The access rights the tests look at.
    static constexpr quint32 kReadData = 0x1;
    static constexpr quint32 kWriteData = 0x2;
    static constexpr quint32 kCreateInstance = 0x4; // FILE_CREATE_PIPE_INSTANCE
    static constexpr quint32 kAll = 0x1f01ff; // FILE_ALL_ACCESS

    // The DACL of the pipe socket is connected to; false when it cannot
    // be read.
    static bool read(QLocalSocket &socket, QString &owner, bool &isProtected, QList<SEntry> &entries);
    // The SID of the account this process runs as.
    static QString ownUser();
};

#endif
