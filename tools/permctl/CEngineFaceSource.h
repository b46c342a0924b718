#ifndef CENGINEFACESOURCE_H
#define CENGINEFACESOURCE_H

#include "CFaceSource.h"

#include <QHash>

#include <memory>

class CFrameEnrolment;
class CFrameFeed;
class CPermCtl;

namespace tqm_face {
class CFaceEngine;
class CFaceImage;
struct SFaceMatch;
}

// permctl's face engine at work on the administrator's own files and
// cameras: reads each photo once (its header checked first), describes the
// faces, picks the best frames to enrol (in a window where a display opens)
// and shows face test's outcome per photo or frame, with the terminal's
// vote over the frames. Only this part of permctl loads dlib and OpenCV.
class CEngineFaceSource : public CFaceSource
{
public:
    explicit CEngineFaceSource(CPermCtl &ctl);
    ~CEngineFaceSource() override;

    int enrolment(const QCommandLineParser &p, const QString &login, QStringList &labels,
                  QVector<tqm_service::SFaceTemplate> &templates) override;
    int test(const QCommandLineParser &p, const QString &only, const Matcher &match) override;

private:
    bool loadEngine();
    // The camera, video or image sequence of the command line, opened; none
    // for --image. 0, or the exit code of the failure.
    int feedOf(const QCommandLineParser &p, std::unique_ptr<CFrameFeed> &feed) const;
    int photos(const QCommandLineParser &p, QStringList &labels, QVector<tqm_service::SFaceTemplate> &templates);
    int frames(const QCommandLineParser &p, const QString &login, CFrameFeed &feed, QStringList &labels,
               QVector<tqm_service::SFaceTemplate> &templates);
    // Looks at the feed on a thread of its own while a window shows each
    // frame and what it lacks, the event loop running here.
    void runWithWindow(CFrameEnrolment &enrolment, CFrameFeed &feed, const QString &login);
    int testPhoto(const QString &file, const QString &only, const Matcher &match);
    // Per frame, the nearest users and the matcher's verdict; only: a user
    // whose distance is shown too, and whose acceptance alone counts.
    int testFrames(const QString &only, CFrameFeed &feed, const Matcher &match);
    // The photo, or a null image with why set to the reason it is refused;
    // bytes receives the file as it was decoded.
    tqm_face::CFaceImage readPhoto(const QString &file, QString &why, QByteArray *bytes = nullptr) const;

    // One probe of a face test as the matcher judged it, with the names of
    // the users it ranks (shown escaped).
    static tqm_face::SFaceMatch matchOf(const tqm_service::SFaceTest &test, std::size_t probe,
                                        QHash<qint64, QString> &names);
    static QString verdictText(const tqm_face::SFaceMatch &match, const QHash<qint64, QString> &names);
    static QString distanceOf(const tqm_face::SFaceMatch &match, qint64 userId);

    CPermCtl &m_ctl;
    std::unique_ptr<tqm_face::CFaceEngine> m_engine;
};

#endif
