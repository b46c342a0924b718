#ifndef CFACESOURCE_H
#define CFACESOURCE_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <vector>

class QCommandLineParser;

namespace tqm_service {
struct SFaceTemplate;
struct SFaceTest;
}

// The faces of an administrator's own photos, video or camera, described by
// the face engine in permctl itself: what face add enrols and face test
// matches. The verbs that need no engine (and permd, which runs them for an
// administrator's permctl) go without one; face add and face test then take
// the faces that permctl sent.
class CFaceSource
{
public:
    // Matches probes (descriptors of model) against everyone enrolled with
    // it, on the store or in the permission daemon; 0, or the exit code of
    // the failure, which was reported.
    using Matcher = std::function<int(const QString &model, const std::vector<std::vector<float>> &probes,
                                      tqm_service::SFaceTest &test)>;

    virtual ~CFaceSource() = default;
    // face add: the templates of the command line's photos (each with its
    // photo for --keep-photo) or of the best frames of its camera, video or
    // image sequence, each with its label for messages; 0, or the exit code
    // of the refusal, which was reported.
    virtual int enrolment(const QCommandLineParser &p, const QString &login, QStringList &labels,
                          QVector<tqm_service::SFaceTemplate> &templates) = 0;
    // face test: describes the photo or each frame, has match match it and
    // shows the outcome; only: the login asked about (empty: none). The
    // exit code.
    virtual int test(const QCommandLineParser &p, const QString &only, const Matcher &match) = 0;
};

#endif
