#include "CFaceVerbs.h"

#include "CDaemonVerbs.h"
#include "CFaceAttempt.h"
#include "CFaceTemplateJson.h"
#include "CFaceTemplates.h"
#include "CFaceWindow.h"
#include "CFaceTermSettings.h"
#include "CFrameEnrolment.h"
#include "CFrameFeed.h"
#include "CPermStore.h"
#include "face_engine/CFaceEngine.h"
#include "face_engine/CFaceMatcher.h"

#include <QCommandLineParser>
#include <QCommandLineOption>
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <thread>

using tqm_face::CFaceDescriptor;
using tqm_face::CFaceEngine;
using tqm_face::CFaceImage;
using tqm_face::CFaceMatcher;
using tqm_face::CFaceSettings;
using tqm_face::SFace;
using tqm_face::SFaceMatch;
using tqm_service::CFaceTemplates;
using tqm_service::SFaceTemplate;
using tqm_service::SPermUser;

namespace {

const char *const kSyntax = "add|list|remove|test [ARGS]";

// How many users face test shows.
const int kShownCandidates = 5;

QString distanceText(double distance)
{
    return QString::number(distance, 'f', 3);
}

} // namespace

const std::vector<CPermCtl::SVerb> &CFaceVerbs::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"face", kSyntax,
         "Faces: 'face add USER --image F...|--camera [DEVICE]|--video F|--images PATTERN' enrols a user from photos "
         "or the best frames, 'face list [USER]' lists the templates, 'face remove USER [ID]' removes them, "
         "'face test [USER] --image F|--camera [DEVICE]|--video F|--images PATTERN' matches against everyone "
         "enrolled.",
         1, 3, CPermCtl::handler(&CFaceVerbs::run),
         {{"image", "FILE", "A photo (face add: one template each, repeat the option; face test: the probe)."},
          {"camera", "DEVICE",
           "Frames from a camera: a device file (/dev/video0) or an index; without DEVICE (--camera last, or before "
           "another option) the terminal's camera, face/camera. face add looks for face/enrol_seconds.",
           true},
          {"video", "FILE", "Frames from a video file."},
          {"images", "PATTERN", "Frames from an image sequence, e.g. frame-%03d.png."},
          {"keep-photo", nullptr, "face add: keep each photo in the store beside its template."},
          {"force", nullptr, "face add: enrol a face that is within the threshold of another user's (audited)."},
          {"no-window", nullptr, "face add: no window of the camera's picture even where a display exists; progress "
                                 "on the terminal only."},
          CPermCtl::kYes, CPermCtl::kJson},
         "permctl face add alice --image alice1.jpg --image alice2.jpg", &CFaceVerbs::help},
    };
    return table;
}

const std::vector<CFaceVerbs::SFaceVerb> &CFaceVerbs::faceVerbs()
{
    static const std::vector<SFaceVerb> table = {
        {"add", "USER --image FILE...|--camera [DEVICE]|--video FILE|--images PATTERN",
         "Enrol a user from photos, one template each (nothing is enrolled unless every photo shows one face), or from "
         "the best few frames of a camera, video or image sequence that pass the quality gates (one face, size, "
         "sharpness, brightness, facing the camera) and differ from each other (face/enrol_templates). A face within "
         "the threshold of another user's is refused unless --force. Where a display opens, a window shows the frames and "
         "what enrolment waits for (--no-window: none).",
         {"image", "camera", "video", "images", "keep-photo", "force", "no-window"},
         "permctl face add alice --camera", 1, 1, &CFaceVerbs::add},
        {"list", "[USER]", "List the templates of one user or of everyone.", {"json"}, "permctl face list alice",
         0, 1, &CFaceVerbs::list},
        {"remove", "USER [ID]", "Remove one template of a user (its id from face list), or all of them (asks first).",
         {"yes"}, "permctl face remove alice 12", 1, 2, &CFaceVerbs::remove},
        {"test", "[USER] --image FILE|--camera [DEVICE]|--video FILE|--images PATTERN",
         "Match a photo, or each frame, against everyone enrolled: the nearest users with their distances (and USER's) "
         "and the matcher's verdict; for frames also the terminal's, its vote of face/votes among the last "
         "face/window frames.",
         {"image", "camera", "video", "images"}, "permctl face test --image probe.jpg", 0, 1, &CFaceVerbs::test},
    };
    return table;
}

QString CFaceVerbs::help(const QCommandLineParser &p)
{
    const QString name = p.positionalArguments().value(1);
    const auto verb = std::find_if(faceVerbs().cbegin(), faceVerbs().cend(),
                                   [&name](const SFaceVerb &v) { return name == QLatin1String(v.name); });
    if (verb == faceVerbs().cend())
        return p.helpText();
    // A parser of the face verb's own options, for their descriptions.
    QCommandLineParser own;
    own.setApplicationDescription(QStringLiteral("%1\n\nExample:\n  %2")
                                      .arg(QLatin1String(verb->summary), QLatin1String(verb->example)));
    own.addHelpOption();
    for (const CPermCtl::SOption &o : verbs().front().options) {
        if (std::none_of(verb->options.cbegin(), verb->options.cend(),
                         [&o](const char *wanted) { return qstrcmp(wanted, o.name) == 0; }))
            continue;
        own.addOption(o.valueName ? QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description),
                                                       QLatin1String(o.valueName))
                                  : QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description)));
    }
    own.addPositionalArgument(QStringLiteral("face %1").arg(QLatin1String(verb->name)), QLatin1String(verb->summary),
                              QStringLiteral("face %1 %2").arg(QLatin1String(verb->name), QLatin1String(verb->syntax)));
    return own.helpText();
}

CFaceVerbs::CFaceVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

CFaceVerbs::~CFaceVerbs() = default;

int CFaceVerbs::run(QCommandLineParser &p)
{
    const QStringList args = p.positionalArguments().mid(1);
    for (const SFaceVerb &verb : faceVerbs()) {
        if (args.value(0) != QLatin1String(verb.name))
            continue;
        const QStringList rest = args.mid(1);
        if (rest.size() < verb.minArgs || rest.size() > verb.maxArgs)
            return m_ctl.fail(QStringLiteral("usage: permctl face %1 %2")
                                  .arg(QLatin1String(verb.name), QLatin1String(verb.syntax)),
                              2);
        return (this->*verb.handler)(p, rest);
    }
    return m_ctl.fail(QStringLiteral("usage: permctl face %1").arg(QLatin1String(kSyntax)), 2);
}

bool CFaceVerbs::loadEngine()
{
    std::string error;
    m_engine = CFaceEngine::create(CFaceSettings::load(), error);
    if (!m_engine) {
        m_ctl.fail(QString::fromStdString(error));
        return false;
    }
    for (const std::string &warning : m_engine->settings().warnings)
        err() << "permctl: warning: " << printable(QByteArray::fromStdString(warning)) << '\n';
    err().flush();
    return true;
}

CFaceImage CFaceVerbs::readPhoto(const QString &file, QString &why, QByteArray *bytes) const
{
    std::string error;
    std::string read;
    CFaceImage::FileProblem problem = CFaceImage::FileProblem::None;
    const CFaceImage image = CFaceImage::fromFile(file.toStdString(), &error, &problem, bytes ? &read : nullptr);
    why = QString::fromStdString(error);
    if (bytes)
        *bytes = QByteArray::fromStdString(read);
    // The account matters to whoever runs permctl through sudo -u.
    if (problem == CFaceImage::FileProblem::NotReadable)
        why += QStringLiteral(", permctl runs as %1").arg(m_ctl.actor());
    return image;
}

bool CFaceVerbs::userId(const QString &login, qint64 &id)
{
    SPermUser user;
    if (!m_ctl.findUser(login, user))
        return false;
    id = user.id;
    return true;
}

int CFaceVerbs::feedOf(const QCommandLineParser &p, std::unique_ptr<CFrameFeed> &feed) const
{
    const int sources = int(!p.values(QStringLiteral("image")).isEmpty()) + int(p.isSet(QStringLiteral("camera")))
        + int(p.isSet(QStringLiteral("video"))) + int(p.isSet(QStringLiteral("images")));
    if (sources != 1)
        return m_ctl.fail(QStringLiteral("give --image, --camera, --video or --images, one of them"), 2);
    if (p.isSet(QStringLiteral("camera"))) {
        const QString device = p.value(QStringLiteral("camera"));
        feed.reset(new CFrameFeed(CFrameFeed::Kind::Camera,
                                  device.isEmpty() ? CFaceTermSettings::load().camera : device));
    }
    else if (p.isSet(QStringLiteral("video")))
        feed.reset(new CFrameFeed(CFrameFeed::Kind::Video, p.value(QStringLiteral("video"))));
    else if (p.isSet(QStringLiteral("images")))
        feed.reset(new CFrameFeed(CFrameFeed::Kind::Images, p.value(QStringLiteral("images"))));
    if (!feed)
        return 0;
    QString error;
    if (!feed->open(error))
        return m_ctl.fail(error);
    return 0;
}

int CFaceVerbs::add(QCommandLineParser &p, const QStringList &args)
{
    QStringList givenLabels;
    if (const QVector<SFaceTemplate> *given = m_ctl.givenFaces(givenLabels))
        return addGiven(p, args.first(), givenLabels, *given);
    std::unique_ptr<CFrameFeed> feed;
    if (const int refused = feedOf(p, feed))
        return refused;
    // Through the daemon the user is looked up there, as the faces are
    // enrolled.
    qint64 id = 0;
    if (!m_ctl.throughDaemon() && !userId(args.first(), id))
        return 1;
    if (m_ctl.throughDaemon() && p.isSet(QStringLiteral("keep-photo")))
        return m_ctl.fail(QStringLiteral("face add: --keep-photo is not sent through the permission daemon: run it as "
                                         "root, who opens the store directly"),
                          2);
    if (feed && p.isSet(QStringLiteral("keep-photo")))
        return m_ctl.fail(QStringLiteral("face add: --keep-photo keeps photos given with --image, not frames"), 2);
    if (feed)
        return addFrames(p, args.first(), id, *feed);
    const QStringList images = p.values(QStringLiteral("image"));
    // Every photo is looked at, so that one run names all the refused ones;
    // nothing is enrolled unless all are fit. Files are checked before the
    // models load, so that a refused file is refused at once.
    const bool keep = p.isSet(QStringLiteral("keep-photo"));
    QVector<CFaceImage> decoded;
    QVector<QByteArray> kept;
    int refused = 0;
    for (const QString &file : images) {
        QString why;
        QByteArray bytes;
        decoded.append(readPhoto(file, why, keep ? &bytes : nullptr));
        kept.append(bytes);
        if (decoded.last().isNull()) {
            ++refused;
            m_ctl.fail(QStringLiteral("photo %1 refused: %2").arg(file, why));
        }
    }
    if (refused)
        return m_ctl.fail(QStringLiteral("nothing enrolled: %1 of %2 photo(s) refused").arg(refused).arg(images.size()));
    if (!loadEngine())
        return 1;
    const int minSize = m_engine->settings().minSize;
    QVector<SFaceTemplate> templates;
    for (int i = 0; i < images.size(); ++i) {
        const QString &file = images.at(i);
        SFace face;
        const CFaceEngine::Refusal refusal = m_engine->describeOne(decoded.at(i), face);
        if (refusal != CFaceEngine::Refusal::None) {
            ++refused;
            m_ctl.fail(QStringLiteral("photo %1 refused: %2")
                           .arg(file, QString::fromStdString(CFaceEngine::refusalText(refusal, minSize))));
            continue;
        }
        SFaceTemplate t;
        t.model = QString::fromStdString(m_engine->modelTag());
        const std::vector<float> values = face.descriptor.toVector();
        t.descriptor = QVector<float>(values.begin(), values.end());
        t.quality = face.box.score;
        t.source = QFileInfo(file).fileName();
        // The bytes that were decoded, not a second read of the file.
        t.photo = kept.at(i);
        templates.append(t);
        out() << "photo " << printable(file.toUtf8()) << ": face " << face.box.width << "x" << face.box.height << " at " << face.box.x
              << "," << face.box.y << '\n';
    }
    if (refused)
        return m_ctl.fail(QStringLiteral("nothing enrolled: %1 of %2 photo(s) refused").arg(refused).arg(images.size()));
    QStringList labels;
    for (const QString &file : images)
        labels << QStringLiteral("photo ") + file;
    return enrol(p, args.first(), id, labels, templates);
}

int CFaceVerbs::addFrames(QCommandLineParser &p, const QString &login, qint64 id, CFrameFeed &feed)
{
    if (!loadEngine())
        return 1;
    if (feed.isCamera())
        out() << "looking at " << printable(feed.name().toUtf8()) << " for " << m_engine->settings().enrolSeconds
              << " s: face the camera\n";
    CFrameEnrolment enrolment(*m_engine, out());
    const auto *gui = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (gui && !p.isSet(QStringLiteral("no-window")) && QGuiApplication::platformName() != QLatin1String("offscreen")
        && QGuiApplication::platformName() != QLatin1String("minimal"))
        runWithWindow(enrolment, feed, login);
    else
        enrolment.run(feed);
    out() << printable(enrolment.summary().toUtf8()) << '\n';
    out().flush();
    if (enrolment.chosen().isEmpty())
        return m_ctl.fail(QStringLiteral("nothing enrolled: no frame of %1 is fit").arg(feed.name()));
    QStringList labels;
    QVector<SFaceTemplate> templates;
    const QString source = QFileInfo(feed.name()).fileName();
    for (const CFrameEnrolment::SChosen &c : enrolment.chosen()) {
        SFaceTemplate t;
        t.model = QString::fromStdString(m_engine->modelTag());
        const std::vector<float> values = c.face.descriptor.toVector();
        t.descriptor = QVector<float>(values.begin(), values.end());
        t.quality = c.face.box.score;
        t.source = feed.isCamera() || c.frame.startsWith(QLatin1String("frame ")) ? source + QLatin1Char(' ') + c.frame
                                                                                   : c.frame;
        templates.append(t);
        labels << c.frame;
    }
    return enrol(p, login, id, labels, templates);
}

bool CFaceVerbs::wantsWindow(int argc, char *argv[])
{
    bool face = false;
    bool add = false;
    bool frames = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        face = face || arg == "face";
        add = add || (face && arg == "add");
        frames = frames || arg == "--camera" || arg.startsWith("--camera=") || arg == "--video"
            || arg.startsWith("--video=") || arg == "--images" || arg.startsWith("--images=");
        if (arg == "--no-window")
            return false;
    }
    return face && add && frames && (!qEnvironmentVariableIsEmpty("DISPLAY")
                                     || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

void CFaceVerbs::runWithWindow(CFrameEnrolment &enrolment, CFrameFeed &feed, const QString &login)
{
    out() << "showing the frames in a window (--no-window: none)\n";
    out().flush();
    // Closing the window hides it; the enrolment goes on to its end.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    CFaceWindow window;
    window.setWindowTitle(QStringLiteral("permctl face add %1").arg(login));
    window.resize(640, 480);
    window.show();
    enrolment.setViewer([&window](const SFaceView &view) {
        QMetaObject::invokeMethod(&window, [&window, view] { window.showView(view); }, Qt::QueuedConnection);
    });
    QEventLoop loop;
    std::thread worker([&] {
        enrolment.run(feed);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    enrolment.setViewer(CFrameEnrolment::Viewer());
}

int CFaceVerbs::addGiven(QCommandLineParser &p, const QString &login, const QStringList &labels,
                         const QVector<SFaceTemplate> &templates)
{
    // In the daemon: the administrator's permctl described the faces with
    // its engine; the checks are the daemon's, by its own settings.
    const bool oneModel = !templates.isEmpty() && std::all_of(templates.cbegin(), templates.cend(), [&](const SFaceTemplate &t) {
        return t.model == templates.first().model && !t.model.isEmpty();
    });
    if (!oneModel || labels.size() != templates.size())
        return m_ctl.fail(QStringLiteral("face add: the faces sent are not all of one model"), 2);
    qint64 id = 0;
    if (!userId(login, id))
        return 1;
    m_settings = CFaceSettings::load();
    return enrol(p, login, id, labels, templates);
}

const CFaceSettings &CFaceVerbs::settings() const
{
    return m_engine ? m_engine->settings() : m_settings;
}

int CFaceVerbs::enrol(QCommandLineParser &p, const QString &login, qint64 id, const QStringList &labels,
                      const QVector<SFaceTemplate> &templates)
{
    if (m_ctl.throughDaemon()) {
        QStringList args{QStringLiteral("face"), QStringLiteral("add"), login};
        if (p.isSet(QStringLiteral("force")))
            args << QStringLiteral("--force");
        return CDaemonVerbs::sendFaces(m_ctl, m_ctl.profile(), args, labels, templates);
    }
    QString remark;
    if (const int collided = checkCollisions(id, labels, templates, p.isSet(QStringLiteral("force")), remark))
        return collided;
    bool limitReached = false;
    const int maxTemplates = settings().maxTemplates;
    QString note;
    if (!CFaceTemplates(m_store, m_ctl.actor())
             .enrol(id, login, templates, maxTemplates, QDateTime::currentSecsSinceEpoch(), limitReached, &note,
                    remark)) {
        if (limitReached)
            return m_ctl.fail(QStringLiteral("nothing enrolled: %1 would have more than %2 templates (setting "
                                             "face/max_templates); remove some first")
                                  .arg(login)
                                  .arg(maxTemplates));
        return m_ctl.storeFailed();
    }
    // The line the audit trail holds.
    out() << printable(note.toUtf8()) << '\n';
    return 0;
}

int CFaceVerbs::checkCollisions(qint64 userId, const QStringList &files, const QVector<SFaceTemplate> &templates,
                                bool force, QString &remark)
{
    QVector<SFaceTemplate> all;
    if (!CFaceTemplates(m_store).templates(0, templates.first().model, all))
        return m_ctl.storeFailed();
    const double threshold = settings().threshold;
    // Everyone else's templates; the matcher ranks their owners by distance.
    CFaceMatcher others(threshold, settings().margin);
    QHash<qint64, QString> names;
    for (const SFaceTemplate &t : all) {
        if (t.userId == userId)
            continue;
        others.add(t.userId, CFaceDescriptor(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        names.insert(t.userId, t.loginName);
    }
    QStringList collisions;
    for (int i = 0; i < templates.size(); ++i) {
        const CFaceDescriptor probe(std::vector<float>(templates[i].descriptor.begin(), templates[i].descriptor.end()));
        const SFaceMatch match = others.match(probe);
        if (match.ranking.empty() || match.ranking.front().distance > threshold)
            continue;
        const QString near = QStringLiteral("%1 at %2").arg(names.value(match.ranking.front().userId),
                                                            distanceText(match.ranking.front().distance));
        collisions << near;
        const QString text = QStringLiteral("%1: the face is within the threshold %2 of user %3")
                                 .arg(files.at(i), QString::number(threshold), near);
        if (force)
            err() << "permctl: " << printable(text.toUtf8()) << " (enrolled anyway: --force)\n";
        else
            m_ctl.fail(text);
    }
    if (collisions.isEmpty())
        return 0;
    if (!force)
        return m_ctl.fail(QStringLiteral("nothing enrolled: one face, one account; --force enrols it anyway"));
    remark = QStringLiteral("forced: within the threshold of %1").arg(collisions.join(QStringLiteral(", ")));
    return 0;
}

int CFaceVerbs::list(QCommandLineParser &p, const QStringList &args)
{
    qint64 id = 0;
    if (!args.isEmpty() && !userId(args.first(), id))
        return 1;
    QVector<SFaceTemplate> all;
    if (!CFaceTemplates(m_store).templates(id, QString(), all))
        return m_ctl.storeFailed();
    if (CPermCtl::wantsJson(p)) {
        m_ctl.printJson(CFaceTemplateJson::list(all));
        return 0;
    }
    out() << "id\tuser\tmodel\tquality\tcreated\tsource\n";
    for (const SFaceTemplate &t : all)
        out() << t.id << '\t' << printable(t.loginName.toUtf8()) << '\t' << printable(t.model.toUtf8()) << '\t'
              << QString::number(t.quality, 'f', 2) << '\t' << timeText(t.createdAt) << '\t'
              << printable(t.source.toUtf8()) << '\n';
    return 0;
}

int CFaceVerbs::remove(QCommandLineParser &p, const QStringList &args)
{
    qint64 id = 0;
    if (!userId(args.first(), id))
        return 1;
    qint64 templateId = 0;
    if (args.size() > 1) {
        bool ok = false;
        templateId = args.at(1).toLongLong(&ok);
        if (!ok || templateId <= 0)
            return m_ctl.fail(QStringLiteral("a template id is a positive number (see permctl face list)"), 2);
    }
    if (!templateId) {
        QVector<SFaceTemplate> held;
        if (!CFaceTemplates(m_store).templates(id, QString(), held))
            return m_ctl.storeFailed();
        if (held.isEmpty())
            return m_ctl.unchanged(QStringLiteral("%1 has no face templates").arg(args.first()));
        if (const int refused =
                m_ctl.confirm(p, QStringLiteral("Remove all %1 face template(s) of %2?").arg(held.size()).arg(args.first())))
            return refused;
    }
    int removed = 0;
    QString note;
    if (!CFaceTemplates(m_store, m_ctl.actor()).remove(id, args.first(), templateId, removed, &note))
        return m_ctl.storeFailed();
    if (templateId && !removed)
        return m_ctl.fail(QStringLiteral("%1 has no template %2").arg(args.first()).arg(templateId));
    // The line the audit trail holds.
    out() << printable(note.toUtf8()) << '\n';
    return 0;
}

int CFaceVerbs::test(QCommandLineParser &p, const QStringList &args)
{
    std::unique_ptr<CFrameFeed> feed;
    if (const int refused = feedOf(p, feed))
        return refused;
    qint64 only = 0;
    if (!args.isEmpty() && !userId(args.first(), only))
        return 1;
    if (feed)
        return testFrames(only, *feed);
    const QStringList images = p.values(QStringLiteral("image"));
    if (images.size() != 1)
        return m_ctl.fail(QStringLiteral("face test: give one --image FILE"), 2);
    QString why;
    const CFaceImage image = readPhoto(images.first(), why);
    if (image.isNull())
        return m_ctl.fail(QStringLiteral("photo %1 refused: %2").arg(images.first(), why));
    if (!loadEngine())
        return 1;
    // A probe may be small: only enrolment wants the minimum size.
    const std::vector<SFace> faces = m_engine->describe(image);
    if (faces.size() != 1)
        return m_ctl.fail(QStringLiteral("photo %1: %2")
                              .arg(images.first(),
                                   QString::fromStdString(CFaceEngine::refusalText(
                                       faces.empty() ? CFaceEngine::Refusal::NoFace : CFaceEngine::Refusal::SeveralFaces,
                                       0))));
    const SFace &face = faces.front();

    const QString model = QString::fromStdString(m_engine->modelTag());
    const CFaceSettings &settings = m_engine->settings();
    CFaceMatcher matcher(settings.threshold, settings.margin);
    QHash<qint64, QString> names;
    int count = 0;
    if (!enrolled(matcher, names, count))
        return m_ctl.storeFailed();
    const SFaceMatch match = matcher.match(face.descriptor);
    out() << "photo " << printable(images.first().toUtf8()) << ": face " << face.box.width << "x" << face.box.height << " at "
          << face.box.x << "," << face.box.y << "; " << count << " template(s) of " << names.size()
          << " user(s), model " << model << '\n';
    for (int i = 0; i < int(match.ranking.size()) && i < kShownCandidates; ++i)
        out() << "  " << names.value(match.ranking[size_t(i)].userId) << '\t'
              << distanceText(match.ranking[size_t(i)].distance) << '\n';
    if (only)
        out() << "  distance to " << printable(args.first().toUtf8()) << ": " << distanceOf(match, only) << '\n';
    out() << "verdict at threshold " << settings.threshold << ", margin " << settings.margin << ": "
          << verdictText(match, names) << '\n';
    return match.verdict == SFaceMatch::Verdict::Accepted && (!only || match.userId == only) ? 0 : 1;
}

bool CFaceVerbs::enrolled(CFaceMatcher &matcher, QHash<qint64, QString> &names, int &count)
{
    QVector<SFaceTemplate> all;
    if (!CFaceTemplates(m_store).templates(0, QString::fromStdString(m_engine->modelTag()), all))
        return false;
    for (const SFaceTemplate &t : all) {
        matcher.add(t.userId, CFaceDescriptor(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        names.insert(t.userId, printable(t.loginName.toUtf8()));
    }
    count = all.size();
    return true;
}

QString CFaceVerbs::verdictText(const SFaceMatch &match, const QHash<qint64, QString> &names)
{
    switch (match.verdict) {
    case SFaceMatch::Verdict::Accepted:
        return names.value(match.userId);
    case SFaceMatch::Verdict::Ambiguous:
        return QStringLiteral("ambiguous between %1 and %2")
            .arg(names.value(match.ranking[0].userId), names.value(match.ranking[1].userId));
    case SFaceMatch::Verdict::NoMatch:
        break;
    }
    return QStringLiteral("no match");
}

QString CFaceVerbs::distanceOf(const SFaceMatch &match, qint64 userId)
{
    for (const tqm_face::SFaceCandidate &c : match.ranking) {
        if (c.userId == userId)
            return distanceText(c.distance);
    }
    return QStringLiteral("none enrolled");
}

int CFaceVerbs::testFrames(qint64 only, CFrameFeed &feed)
{
    if (!loadEngine())
        return 1;
    const CFaceSettings &settings = m_engine->settings();
    CFaceMatcher matcher(settings.threshold, settings.margin);
    QHash<qint64, QString> names;
    int count = 0;
    if (!enrolled(matcher, names, count))
        return m_ctl.storeFailed();
    // The terminal's decision over the frames, without its blink check:
    // what the matcher names is what the vote counts.
    const CFaceTermSettings terminal = CFaceTermSettings::load();
    CFaceAttempt attempt(terminal.votes, terminal.window, false);
    out() << count << " template(s) of " << names.size() << " user(s); verdicts at threshold " << settings.threshold
          << ", margin " << settings.margin << "; the terminal's of " << terminal.votes << " votes in "
          << terminal.window << " frames\n";
    QElapsedTimer clock;
    clock.start();
    const qint64 lookMs = qint64(settings.enrolSeconds) * 1000;
    int frames = 0;
    int accepted = 0;
    qint64 chosen = 0;
    CFaceImage frame;
    QString problem;
    while ((!feed.isCamera() || clock.elapsed() < lookMs) && feed.next(frame, problem)) {
        ++frames;
        out() << printable(feed.frameName().toUtf8()) << ": ";
        const std::vector<SFace> faces = frame.isNull() ? std::vector<SFace>() : m_engine->describe(frame);
        if (frame.isNull()) {
            out() << printable(problem.toUtf8()) << '\n';
        } else if (faces.size() != 1) {
            if (faces.empty())
                attempt.noFace();
            else
                attempt.severalFaces();
            out() << (faces.empty() ? "no face" : "more than one face") << '\n';
        } else {
            const SFaceMatch match = matcher.match(faces.front().descriptor);
            for (int i = 0; i < int(match.ranking.size()) && i < 2; ++i)
                out() << names.value(match.ranking[size_t(i)].userId) << ' '
                      << distanceText(match.ranking[size_t(i)].distance) << ", ";
            if (only)
                out() << "distance to " << names.value(only, QStringLiteral("the user")) << ' '
                      << distanceOf(match, only) << ", ";
            const qint64 voted = attempt.oneFace(match, SEyeSample());
            out() << "verdict: " << verdictText(match, names) << "; terminal: "
                  << (voted ? names.value(voted) : QStringLiteral("nobody yet")) << '\n';
            if (match.verdict == SFaceMatch::Verdict::Accepted && (!only || match.userId == only))
                ++accepted;
            if (voted && !chosen)
                chosen = voted;
        }
        out().flush();
    }
    out() << frames << " frame(s), " << accepted << " accepted; the terminal would answer "
          << (chosen ? names.value(chosen) : QStringLiteral("nobody")) << '\n';
    return chosen && (!only || chosen == only) ? 0 : 1;
}
