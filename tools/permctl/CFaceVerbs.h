#ifndef CFACEVERBS_H
#define CFACEVERBS_H

#include "CPermCtl.h"

#include "face_engine/CFaceSettings.h"

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QVector>
#include <QStringList>

#include <memory>
#include <vector>

class CFrameEnrolment;
class CFrameFeed;
class QCommandLineParser;

namespace tqm_face {
class CFaceEngine;
class CFaceImage;
class CFaceMatcher;
struct SFaceMatch;
}
namespace tqm_service {
class CPermStore;
struct SFaceTemplate;
}

// permctl's face verbs: enrolling users from photos, listing and removing
// their templates, and testing a photo against everyone enrolled.
//
//   permctl face add USER --image F [--image F ...] [--keep-photo] [--force]
//   permctl face add USER --camera [DEVICE]|--video F|--images P [--force] [--no-window]
//   permctl face list [USER]
//   permctl face remove USER [ID] [--yes]
//   permctl face test [USER] --image F|--camera [DEVICE]|--video F|--images P
class CFaceVerbs
{
public:
    explicit CFaceVerbs(CPermCtl &ctl);
    ~CFaceVerbs();
    static const std::vector<CPermCtl::SVerb> &verbs();
    // Whether this command line enrols from frames where a display may show
    // them (DISPLAY or WAYLAND_DISPLAY set, no --no-window): then permctl
    // starts a GUI application, with the offscreen platform as its fallback
    // when no display opens.
    static bool wantsWindow(int argc, char *argv[]);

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
    int addFrames(QCommandLineParser &p, const QString &login, qint64 id, CFrameFeed &feed);
    // Looks at the feed on a thread of its own while a window shows each
    // frame and what it lacks, the event loop running here.
    void runWithWindow(CFrameEnrolment &enrolment, CFrameFeed &feed, const QString &login);
    // In the daemon: face add of templates an administrator's permctl
    // described.
    int addGiven(QCommandLineParser &p, const QString &login, const QStringList &labels,
                 const QVector<tqm_service::SFaceTemplate> &templates);
    // The engine's settings, or in the daemon (no engine) the daemon's own.
    const tqm_face::CFaceSettings &settings() const;
    // Enrols templates, each named by its label in messages, after the
    // collision check; prints the audited line. Through the daemon the
    // templates go there, which does the same.
    int enrol(QCommandLineParser &p, const QString &login, qint64 id, const QStringList &labels,
              const QVector<tqm_service::SFaceTemplate> &templates);
    // The camera, video or image sequence of the command line, opened; none
    // for --image. 0, or the exit code of the failure.
    int feedOf(const QCommandLineParser &p, std::unique_ptr<CFrameFeed> &feed) const;
    // Per frame, the nearest users and the matcher's verdict; only: a user
    // whose distance is shown too, and whose acceptance alone counts.
    int testFrames(qint64 only, CFrameFeed &feed);
    // Everyone's templates of the engine's model, for matching.
    bool enrolled(tqm_face::CFaceMatcher &matcher, QHash<qint64, QString> &names, int &count);
    static QString verdictText(const tqm_face::SFaceMatch &match, const QHash<qint64, QString> &names);
    static QString distanceOf(const tqm_face::SFaceMatch &match, qint64 userId);
    int list(QCommandLineParser &p, const QStringList &args);
    int remove(QCommandLineParser &p, const QStringList &args);
    int test(QCommandLineParser &p, const QStringList &args);

    bool loadEngine();
    // One face, one account: 0 when none of templates (from files) is within
    // the threshold of another user's, or force is given (remark then says
    // whose, for the audit trail); else the exit code of the refusal, which
    // names the user and the distance.
    int checkCollisions(qint64 userId, const QStringList &files, const QVector<tqm_service::SFaceTemplate> &templates,
                        bool force, QString &remark);
    // The photo, or a null image with why set to the reason it is refused;
    // bytes receives the file as it was decoded.
    tqm_face::CFaceImage readPhoto(const QString &file, QString &why, QByteArray *bytes = nullptr) const;
    bool userId(const QString &login, qint64 &id);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
    std::unique_ptr<tqm_face::CFaceEngine> m_engine;
    tqm_face::CFaceSettings m_settings;
};

#endif
