#ifndef CBENCHDAEMON_H
#define CBENCHDAEMON_H

#include <QProcess>
#include <QString>

class CStoreFixture;

// A permission daemon on a fixture's store: the profile's calls go through
// it (transport=daemon), and the station role is the benchmark's own group.
class CBenchDaemon
{
public:
    ~CBenchDaemon();

    // False, with error set, when permd did not start serving profile.
    bool start(CStoreFixture &fixture, const QString &profile, QString *error);

private:
    QProcess m_process;
};

#endif
