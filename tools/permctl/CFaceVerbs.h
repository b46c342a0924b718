#ifndef CFACEVERBS_H
#define CFACEVERBS_H

#include "CEnrolledFaces.h"
#include "CPermCtl.h"

#include "face_engine/CFaceMatcher.h"
#include "face_engine/CFaceSettings.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class QCommandLineParser;

namespace tqm_service {
class CPermStore;
struct SFaceTemplate;
struct SFaceTest;
}

// permctl's face verbs: enrolling users from photos, listing and removing
// their templates, and testing a photo against everyone enrolled. What
// reads photos and cameras and describes faces is permctl's face engine
// (CFaceSource); what works on the store is here, and runs in the
// permission daemon too, which has no engine.
//
//   permctl face add USER --image F [--image F ...] [--keep-photo] [--force]
//   permctl face add USER --camera [DEVICE]|--video F|--images P [--force] [--no-window]
//   permctl face list [USER]
//   permctl face remove USER [ID] [--yes]
//   permctl face test [USER] --image F|--camera [DEVICE]|--video F|--images P
class CFaceVerbs
{
public:
    // enrolled: the faces face test matches against, when a caller keeps
    // them from one run to the next; null: this object's own.
    explicit CFaceVerbs(CPermCtl &ctl, CEnrolledFaces *enrolled = nullptr);
    ~CFaceVerbs();
    static const std::vector<CPermCtl::SVerb> &verbs();
    // Whether this command line enrols from frames where a display may show
    // them (DISPLAY or WAYLAND_DISPLAY set, no --no-window): then permctl
    // starts a GUI application, with the offscreen platform as its fallback
    // when no display opens.
    static bool wantsWindow(int argc, char *argv[]);
    // face test's matching on the store: probes of model against everyone
    // enrolled with it, by this process's [face] settings; only: the login
    // asked about (empty: none). 0, or the exit code of the failure. In the
    // daemon for an administrator's permctl, or here.
    int match(const QString &model, const QString &only, const std::vector<std::vector<float>> &probes,
              tqm_service::SFaceTest &test);

private:
    struct SFaceVerb
    {
        const char *name;
        const char *syntax;
        const char *summary;
        std::vector<const char *> options; // names of the face verb's options it takes
        const char *example;
        int minArgs;
        int maxArgs;
        int (CFaceVerbs::*handler)(QCommandLineParser &, const QStringList &);
    };
    static const std::vector<SFaceVerb> &faceVerbs();
    // face VERB --help: that verb's own help.
    static QString help(const QCommandLineParser &p);

    // p's positional arguments are "face", the face verb and its arguments.
    int run(QCommandLineParser &p);
    int add(QCommandLineParser &p, const QStringList &args);
    // In the daemon: face add of templates an administrator's permctl
    // described, with the photos it read for --keep-photo.
    int addGiven(QCommandLineParser &p, const QString &login, const QStringList &labels,
                 const QVector<tqm_service::SFaceTemplate> &templates);
    // Enrols templates, each named by its label in messages, after the
    // collision check; prints the audited line. Through the daemon the
    // templates go there, which does the same.
    int enrol(QCommandLineParser &p, const QString &login, qint64 id, const QStringList &labels,
              const QVector<tqm_service::SFaceTemplate> &templates);
    int list(QCommandLineParser &p, const QStringList &args);
    int remove(QCommandLineParser &p, const QStringList &args);
    int test(QCommandLineParser &p, const QStringList &args);

    // One face, one account: 0 when none of templates (from files) is within
    // the threshold of another user's, or force is given (remark then says
    // whose, for the audit trail); else the exit code of the refusal, which
    // names the user and the distance.
    int checkCollisions(qint64 userId, const QStringList &files, const QVector<tqm_service::SFaceTemplate> &templates,
                        bool force, QString &remark);
    // Every kept photo that came from an administrator's permctl, checked
    // from its header as every picture from outside: 0, or the exit code of
    // the refusal.
    int checkPhotos(const QStringList &labels, const QVector<tqm_service::SFaceTemplate> &templates);
    bool userId(const QString &login, qint64 &id);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
    const tqm_face::CFaceSettings m_settings;
    // Everyone's templates, for all the frames of a face test.
    CEnrolledFaces m_ownEnrolled;
    CEnrolledFaces &m_enrolled;
};

#endif
