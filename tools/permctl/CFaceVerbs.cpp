/*
 * Runs the face verbs: run picks a handler from a table by the first argument and checks the
 * argument count before calling it. Enrolment gets its templates either ready made from the caller
 * or from a face source, and both ways meet in enrol, which hands them to the daemon or checks
 * them for collisions and writes them to the store. Testing works the other way round: the face
 * source drives it and calls back into match for its probes. Handlers return the exit code, 0 for
 * success, and the settings loaded at construction hold for the object's whole life.
 */
#include "CFaceVerbs.h"

#include "CDaemonVerbs.h"
#include "CFaceSource.h"
#include "CFaceTemplateJson.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "SFaceTest.h"
#include "pub_utility_api/CPictureDecoder.h"

#include <QCommandLineParser>
#include <QCommandLineOption>
#include <QDateTime>
#include <QHash>
#include <QTextStream>

#include <algorithm>

using tqm_face::CFaceDescriptor;
using tqm_face::CFaceMatcher;
using tqm_face::CFaceSettings;
using tqm_face::SFaceMatch;
using tqm_public::CPictureDecoder;
using tqm_service::CFaceTemplates;
using tqm_service::SFaceIdentity;
using tqm_service::SFaceTemplate;
using tqm_service::SFaceTest;
using tqm_service::SPermUser;

namespace {

const char *const kSyntax = "add|list|remove|test [ARGS]";

QString distanceText(double distance)
{
    return QString::number(distance, 'f', 3);
}

// The switch has no default, so a compiler that checks enum switches can point out a verdict added
// later; until it gets a case here, such a verdict counts as no match.
qint32 verdictOf(const SFaceMatch &match)
{
    switch (match.verdict) {
    case SFaceMatch::Verdict::Accepted:
        return SFaceIdentity::Accepted;
    case SFaceMatch::Verdict::Ambiguous:
        return SFaceIdentity::Ambiguous;
    case SFaceMatch::Verdict::NoMatch:
        break;
    }
    return SFaceIdentity::NoMatch;
}

} // namespace

// Built once, on the first call. The options are the union of what the face verbs take, and help
// reads them through front(), so the face entry must stay first. The limits 1 and 3 count the
// arguments after "face": "remove alice 12" has three.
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

// The option names must match those in verbs() exactly, since help picks by name and a misspelt
// one would just be absent from the help text. They shape the help only; run checks the number of
// arguments, not which options were given. A verb that takes more arguments also needs a higher
// maximum in verbs().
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
    // Position 0 is "face" itself. With no verb, or an unknown one, value(1) matches no entry and
    // the general help of p is returned.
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
    // Walking the shared table rather than the verb's own names keeps one description per option
    // and lists the options in the same order for each verb.
    for (const CPermCtl::SOption &o : verbs().front().options) {
        if (std::none_of(verb->options.cbegin(), verb->options.cend(),
                         [&o](const char *wanted) { return qstrcmp(wanted, o.name) == 0; }))
            continue;
        // An option without a value name is a plain flag; passing a name on would make the help
        // show it as taking a value.
        own.addOption(o.valueName ? QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description),
                                                       QLatin1String(o.valueName))
                                  : QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description)));
    }
    own.addPositionalArgument(QStringLiteral("face %1").arg(QLatin1String(verb->name)), QLatin1String(verb->summary),
                              QStringLiteral("face %1 %2").arg(QLatin1String(verb->name), QLatin1String(verb->syntax)));
    return own.helpText();
}

// The settings are read once, so the threshold that refuses a collision and the one its message
// names cannot differ. m_enrolled refers either to the caller's object, which must then outlive
// this one, or to the member m_ownEnrolled.
CFaceVerbs::CFaceVerbs(CPermCtl &ctl, CEnrolledFaces *enrolled)
    : m_ctl(ctl)
    , m_store(ctl.store())
    , m_settings(CFaceSettings::load())
    , m_enrolled(enrolled ? *enrolled : m_ownEnrolled)
{
}

CFaceVerbs::~CFaceVerbs() = default;

int CFaceVerbs::run(QCommandLineParser &p)
{
    // For "face remove alice 12" args is remove, alice, 12 and rest is alice, 12: two arguments,
    // within that verb's 1 to 2. The handlers rely on this check when they call args.first().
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

// id is written only when the user is found, so a caller's initial 0 survives a failure.
bool CFaceVerbs::userId(const QString &login, qint64 &id)
{
    SPermUser user;
    if (!m_ctl.findUser(login, user))
        return false;
    id = user.id;
    return true;
}

int CFaceVerbs::add(QCommandLineParser &p, const QStringList &args)
{
    QStringList labels;
    // Faces handed over by the caller come before any engine, so a process without a face source
    // can still enrol them.
    if (const QVector<SFaceTemplate> *given = m_ctl.givenFaces(labels))
        return addGiven(p, args.first(), labels, *given);
    CFaceSource *source = m_ctl.faceSource();
    if (!source)
        return m_ctl.fail(QStringLiteral("face add needs the face engine, which this program lacks"), 2);
    // Through the daemon the user is looked up there, as the faces are
    // enrolled.
    qint64 id = 0;
    // Looked up before the source is asked, so that an unknown login fails before photos are read
    // or a camera is opened. Through the daemon id stays 0, which enrol does not use on that path.
    if (!m_ctl.throughDaemon() && !userId(args.first(), id))
        return 1;
    QVector<SFaceTemplate> templates;
    if (const int refused = source->enrolment(p, args.first(), labels, templates))
        return refused;
    return enrol(p, args.first(), id, labels, templates);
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
    // Photos come with the faces exactly when they are to be kept.
    const bool keep = p.isSet(QStringLiteral("keep-photo"));
    // The comparison catches both mismatches: with --keep-photo an empty photo gives true == true,
    // without it a photo that was sent gives false == false. One such template refuses the whole
    // request.
    if (std::any_of(templates.cbegin(), templates.cend(), [keep](const SFaceTemplate &t) { return t.photo.isEmpty() == keep; }))
        return m_ctl.fail(keep ? QStringLiteral("face add: --keep-photo needs the photos sent with the faces")
                               : QStringLiteral("face add: photos are kept with --keep-photo only"),
                          2);
    if (const int refused = checkPhotos(labels, templates))
        return refused;
    qint64 id = 0;
    if (!userId(login, id))
        return 1;
    return enrol(p, login, id, labels, templates);
}

// Goes through all the photos before giving up, so each bad one is reported with its own reason,
// followed by a summary such as "1 of 3 photo(s) refused". Templates without a photo are skipped.
int CFaceVerbs::checkPhotos(const QStringList &labels, const QVector<SFaceTemplate> &templates)
{
    int refused = 0;
    for (int i = 0; i < templates.size(); ++i) {
        const QByteArray &photo = templates.at(i).photo;
        if (photo.isEmpty())
            continue;
        // The header first: a small file may claim a huge picture.
        CPictureDecoder::Verdict verdict = CPictureDecoder::Verdict::NotAnImage;
        QSize size;
        // The byte count is checked before the decoder sees the data; a file of exactly
        // kMaxFileBytes still goes through. Only the verdict is used afterwards, the decoded
        // picture is dropped.
        if (photo.size() <= CPictureDecoder::kMaxFileBytes)
            CPictureDecoder::decode(photo, &verdict, &size);
        else
            verdict = CPictureDecoder::Verdict::TooLarge;
        if (verdict == CPictureDecoder::Verdict::Fit)
            continue;
        ++refused;
        // The shift by 20 turns bytes into whole megabytes: 8388608 would show as 8.
        const QString why = verdict == CPictureDecoder::Verdict::TooLarge
            ? QStringLiteral("larger than %1 pixels a side or %2 MB").arg(CPictureDecoder::kMaxSide).arg(
                  CPictureDecoder::kMaxFileBytes >> 20)
            : verdict == CPictureDecoder::Verdict::Damaged ? QStringLiteral("the picture does not decode")
                                                           : QStringLiteral("not a PNG, JPEG, BMP or GIF picture");
        m_ctl.fail(QStringLiteral("%1 refused: %2").arg(labels.value(i), why));
    }
    if (refused)
        return m_ctl.fail(QStringLiteral("nothing enrolled: %1 of %2 photo(s) refused").arg(refused).arg(templates.size()));
    return 0;
}

// Works on the raw arguments, without a parser, and looks only for the words it needs. "add"
// counts only after "face", so "face add alice --camera" qualifies while "add face --camera" does
// not; --no-window settles the matter wherever it stands. Photos given with --image do not ask for
// a window.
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

int CFaceVerbs::enrol(QCommandLineParser &p, const QString &login, qint64 id, const QStringList &labels,
                      const QVector<SFaceTemplate> &templates)
{
    // Only --force and --keep-photo are passed on: the faces are already described, so the options
    // naming a photo or camera have no more use. Returning here leaves the collision check and the
    // store to the other side.
    if (m_ctl.throughDaemon()) {
        QStringList args{QStringLiteral("face"), QStringLiteral("add"), login};
        if (p.isSet(QStringLiteral("force")))
            args << QStringLiteral("--force");
        if (p.isSet(QStringLiteral("keep-photo")))
            args << QStringLiteral("--keep-photo");
        return CDaemonVerbs::sendFaces(m_ctl, m_ctl.profile(), args, labels, templates);
    }
    QString remark;
    // Must come before the write: a collision without --force ends here with nothing enrolled. The
    // remark it fills under --force goes into the enrolment below.
    if (const int collided = checkCollisions(id, labels, templates, p.isSet(QStringLiteral("force")), remark))
        return collided;
    bool limitReached = false;
    const int maxTemplates = m_settings.maxTemplates;
    QString note;
    if (!CFaceTemplates(m_store, m_ctl.actor())
             .enrol(id, login, templates, maxTemplates, QDateTime::currentSecsSinceEpoch(), limitReached, &note,
                    remark)) {
        // limitReached tells a refusal over the template limit, which the administrator can
        // resolve by removing some, from a failure of the store itself.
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
    // User 0 stands for everyone. Only templates of the same model are fetched, because
    // descriptors of different models cannot be compared by distance. templates must not be empty
    // here.
    if (!CFaceTemplates(m_store).templates(0, templates.first().model, all))
        return m_ctl.storeFailed();
    const double threshold = m_settings.threshold;
    // Everyone else's templates; the matcher ranks their owners by distance.
    CFaceMatcher others(threshold, m_settings.margin);
    QHash<qint64, QString> names;
    for (const SFaceTemplate &t : all) {
        // The user's own templates are left out, or adding a second photo of the same person would
        // be refused as a collision.
        if (t.userId == userId)
            continue;
        others.add(t.userId, CFaceDescriptor(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        names.insert(t.userId, t.loginName);
    }
    QStringList collisions;
    for (int i = 0; i < templates.size(); ++i) {
        const CFaceDescriptor probe(std::vector<float>(templates[i].descriptor.begin(), templates[i].descriptor.end()));
        const SFaceMatch match = others.match(probe);
        // The nearest distance decides, not the matcher's verdict, so a face close to two other
        // users at once is caught too. The limit is inclusive: at a threshold of 0.5, a distance
        // of 0.5 collides and 0.501 does not. With nobody else enrolled the ranking is empty and
        // nothing collides.
        if (match.ranking.empty() || match.ranking.front().distance > threshold)
            continue;
        const QString near = QStringLiteral("%1 at %2").arg(names.value(match.ranking.front().userId),
                                                            distanceText(match.ranking.front().distance));
        collisions << near;
        const QString text = QStringLiteral("%1: the face is within the threshold %2 of user %3")
                                 .arg(files.at(i), QString::number(threshold), near);
        // Either way the loop goes on, so all colliding faces are named before the outcome is
        // decided below.
        if (force)
            err() << "permctl: " << printable(text.toUtf8()) << " (enrolled anyway: --force)\n";
        else
            m_ctl.fail(text);
    }
    if (collisions.isEmpty())
        return 0;
    if (!force)
        return m_ctl.fail(QStringLiteral("nothing enrolled: one face, one account; --force enrols it anyway"));
    // Set only when something collided, for example "forced: within the threshold of bob at 0.412,
    // carol at 0.467"; --force without a collision leaves remark untouched.
    remark = QStringLiteral("forced: within the threshold of %1").arg(collisions.join(QStringLiteral(", ")));
    return 0;
}

int CFaceVerbs::list(QCommandLineParser &p, const QStringList &args)
{
    // Stays 0 without a USER argument, which asks the store for everyone's templates.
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
        // Zero has to be refused, not just negative numbers: further down templateId 0 means all
        // templates, so "face remove alice 0" would otherwise ask to remove them all.
        if (!ok || templateId <= 0)
            return m_ctl.fail(QStringLiteral("a template id is a positive number (see permctl face list)"), 2);
    }
    // Removing everything is confirmed first, with the number of templates held; having none is
    // reported as unchanged without a question. A single template named by its id is removed
    // without asking.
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
    // The id is looked for among this user's templates, so one that belongs to somebody else ends
    // here as well, with nothing removed.
    if (templateId && !removed)
        return m_ctl.fail(QStringLiteral("%1 has no template %2").arg(args.first()).arg(templateId));
    // The line the audit trail holds.
    out() << printable(note.toUtf8()) << '\n';
    return 0;
}

int CFaceVerbs::test(QCommandLineParser &p, const QStringList &args)
{
    CFaceSource *source = m_ctl.faceSource();
    if (!source)
        return m_ctl.fail(QStringLiteral("face test needs the face engine, which this program lacks"), 2);
    const QString only = args.value(0);
    qint64 onlyId = 0;
    // Only checks that the login exists, before the source starts on a photo or camera; onlyId is
    // not used further, as match looks the user up again.
    if (!m_ctl.throughDaemon() && !only.isEmpty() && !userId(only, onlyId))
        return 1;
    // Through the daemon it matches the faces described here; no template
    // comes back, only names and distances.
    return source->test(p, only, [&](const QString &model, const std::vector<std::vector<float>> &probes,
                                     SFaceTest &test) {
        // The source calls this while test is still running, so capturing the locals by reference
        // holds. Both branches fill the same SFaceTest, and the source need not know which one
        // matched.
        return m_ctl.throughDaemon() ? CDaemonVerbs::testFaces(m_ctl, m_ctl.profile(), model, only, probes, test)
                                     : match(model, only, probes, test);
    });
}

int CFaceVerbs::match(const QString &model, const QString &only, const std::vector<std::vector<float>> &probes,
                      SFaceTest &test)
{
    qint64 onlyId = 0;
    if (!only.isEmpty() && !userId(only, onlyId))
        return 1;
    // Runs on each call, so for frames it can come many times in one test; keeping m_enrolled
    // between calls is what lets the faces be held from one to the next.
    if (!m_enrolled.refresh(m_store, model, m_settings.threshold, m_settings.margin))
        return m_ctl.storeFailed();
    // Starts from a fresh result, as a caller may pass the same object again and probes would pile
    // up.
    test = SFaceTest();
    test.templates = m_enrolled.templates();
    test.users = m_enrolled.users();
    test.threshold = m_settings.threshold;
    test.margin = m_settings.margin;
    test.only = onlyId;
    for (const std::vector<float> &probe : probes) {
        const SFaceMatch match = m_enrolled.matcher().match(CFaceDescriptor(probe));
        SFaceTest::SProbe shown;
        shown.verdict = verdictOf(match);
        // A user is named only for an accepted probe; with any other verdict userId is 0, and the
        // candidates are found in nearest alone.
        shown.userId = match.verdict == SFaceMatch::Verdict::Accepted ? match.userId : 0;
        for (std::size_t i = 0; i < match.ranking.size(); ++i) {
            const tqm_face::SFaceCandidate &c = match.ranking[i];
            // Takes the first kShownCandidates, plus the user asked about if ranked further down.
            // Were the limit 3 and that user at index 6, nearest would hold indexes 0, 1, 2 and 6.
            if (int(i) < SFaceTest::kShownCandidates || c.userId == onlyId) {
                shown.nearest.push_back({c.userId, m_enrolled.loginName(c.userId), c.distance});
                // Past the limit only the user asked about gets this far, so nothing is left to
                // look for. If that user was among the first, the loop runs out without adding a
                // duplicate.
                if (int(i) >= SFaceTest::kShownCandidates)
                    break;
            }
        }
        test.probes.push_back(shown);
    }
    return 0;
}

