#ifndef CDAEMONVERBS_H
#define CDAEMONVERBS_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <string>
#include <vector>

class CPermCtl;

namespace tqm_service {
struct SFaceTemplate;
struct SFaceTest;
}

// permctl through the permission daemon: an administrator runs permctl as
// themselves, the verb's arguments (and a password read here, without echo
// or from standard input) go to the daemon, which runs the same verb code
// with the peer's account as the actor and sends back what it printed and
// its exit code.
class QCommandLineParser;

class CDaemonVerbs
{
public:
    // Verbs that name no file of the caller's and need no terminal or camera:
    // only these run in the daemon. The audit's archive and verification
    // name files, which the daemon's account would write and read.
    static bool runsInDaemon(const QString &verb, const QCommandLineParser &p);
    // face add and face test: the caller's permctl reads its own photos or
    // camera and describes the faces; the daemon enrols them (sendFaces)
    // or matches them (testFaces).
    static bool describesHere(const QString &verb, const QCommandLineParser &p);
    // Sends face add's args with the faces described here (at most
    // CPermOperation::kMaxEnrolFaces), each named by its label, and prints
    // the daemon's answer; the exit code. Faces with their photos (face add
    // --keep-photo) go as one call of at most the daemon's
    // max_admin_call_kib.
    static int sendFaces(CPermCtl &ctl, const QString &profile, const QStringList &args, const QStringList &labels,
                         const QVector<tqm_service::SFaceTemplate> &faces);
    // face test: has the daemon match probes of model (at most
    // CPermOperation::kMaxFaceProbes) against everyone enrolled, only the
    // login asked about; 0 with test set, or the exit code of the failure,
    // which is printed.
    static int testFaces(CPermCtl &ctl, const QString &profile, const QString &model, const QString &only,
                         const std::vector<std::vector<float>> &probes, tqm_service::SFaceTest &test);
    // Sends args (the verb and what follows it) to profile's daemon and
    // prints its answer; the exit code. password is wiped.
    static int send(CPermCtl &ctl, const QString &profile, const QStringList &args, std::string &password);
};

#endif
