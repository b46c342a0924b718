#ifndef CPERMCTL_H
#define CPERMCTL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCommandLineParser;
class QTextStream;

namespace tqm_service {
class CPermStore;
struct SPermUser;
}

// Standard output and error of the program, shared by every verb.
QTextStream &out();
QTextStream &err();
// Text from users and the audit trail may hold anything: shown so that one
// entry stays one line.
QString printable(const QByteArray &bytes);
// A time in seconds since the epoch as local ISO text; 0 as "-".
QString timeText(qint64 seconds);

// The administration tool of the permission store: one verb per call, each
// with its own options and --help. Uses the same settings and store classes as
// the service, so it works on every back end the service does. The verbs live
// in groups (users, groups, audit, terminal), each in its own class with its
// own table of verbs; this class finds the verb, parses its command line,
// opens the store and keeps what every verb shares.
class CPermCtl
{
public:
    struct SOption
    {
        const char *name;
        const char *valueName; // nullptr: a flag
        const char *description;
    };

    using Handler = std::function<int(CPermCtl &, QCommandLineParser &)>;

    struct SVerb
    {
        const char *name;
        const char *syntax;
        const char *summary;
        int minArgs;
        int maxArgs; // -1: any number
        Handler handler;
        std::vector<SOption> options;
    };

    // A handler that runs verb on a group object made for this call.
    template <class Group>
    static Handler handler(int (Group::*verb)(QCommandLineParser &))
    {
        return [verb](CPermCtl &ctl, QCommandLineParser &p) {
            Group group(ctl);
            return (group.*verb)(p);
        };
    }

    static const SOption kPasswordStdin;

    CPermCtl();
    ~CPermCtl();

    // args as QCoreApplication::arguments(); returns the exit code.
    int run(const QStringList &args);

    // For the verb groups.
    tqm_service::CPermStore &store() { return *m_store; }
    int fail(const QString &message, int code = 1);
    int storeFailed();
    bool findUser(const QString &login, tqm_service::SPermUser &user);
    bool readPassword(bool fromStdin, std::string &password);
    // Reads a password as readPassword does and hashes it with the profile's
    // settings; the clear text is wiped.
    bool hashPassword(bool fromStdin, QByteArray &hash);

private:
    static const std::vector<SVerb> &verbs();

    bool openStore();

    QString m_profile;
    std::unique_ptr<tqm_service::CPermStore> m_store;
};

#endif
