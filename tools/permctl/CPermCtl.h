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

namespace tqm_service {
class CPermStore;
struct SPermUser;
}

// The administration tool of the permission store: one verb per call, each
// with its own options and --help. Uses the same settings and store classes as
// the service, so it works on every back end the service does.
class CPermCtl
{
public:
    struct SOption
    {
        const char *name;
        const char *valueName; // nullptr: a flag
        const char *description;
    };

    CPermCtl();
    ~CPermCtl();

    // args as QCoreApplication::arguments(); returns the exit code.
    int run(const QStringList &args);

    struct SVerb
    {
        const char *name;
        const char *syntax;
        const char *summary;
        int minArgs;
        int maxArgs; // -1: any number
        int (CPermCtl::*handler)(QCommandLineParser &);
        std::vector<SOption> options;
    };

private:
    static const std::vector<SVerb> &verbs();

    int initStore(QCommandLineParser &p);
    int addUser(QCommandLineParser &p);
    int setPassword(QCommandLineParser &p);
    int removeUser(QCommandLineParser &p);
    int disable(QCommandLineParser &p);
    int enable(QCommandLineParser &p);
    int setDisplay(QCommandLineParser &p);
    int lock(QCommandLineParser &p);
    int unlock(QCommandLineParser &p);
    int validUntil(QCommandLineParser &p);
    int stations(QCommandLineParser &p);
    int listUsers(QCommandLineParser &p);
    int addGroup(QCommandLineParser &p);
    int groupPermissions(QCommandLineParser &p);
    int removeGroup(QCommandLineParser &p);
    int listGroups(QCommandLineParser &p);
    int join(QCommandLineParser &p);
    int leave(QCommandLineParser &p);
    int audit(QCommandLineParser &p);
    int terminal(QCommandLineParser &p);
    int face(QCommandLineParser &p);

    bool openStore();
    bool findUser(const QString &login, tqm_service::SPermUser &user);
    // Finds the user named by the first argument and applies change.
    int changeUser(QCommandLineParser &p, const std::function<bool(const tqm_service::SPermUser &)> &change);
    // Parses a group id that must exist; 0, or the exit code of the failure.
    int existingGroup(const QString &text, int &id);
    bool groupExists(int id, bool &exists);
    bool readPassword(bool fromStdin, std::string &password);
    // Reads a password as readPassword does and hashes it with the profile's
    // settings; the clear text is wiped.
    bool hashPassword(bool fromStdin, QByteArray &hash);
    bool storePassword(const tqm_service::SPermUser &user, bool fromStdin);
    int storeFailed();
    int fail(const QString &message, int code = 1);

    QString m_profile;
    std::unique_ptr<tqm_service::CPermStore> m_store;
};

#endif
