#include "CFaceVerbs.h"

#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "face_engine/CFaceEngine.h"
#include "face_engine/CFaceMatcher.h"

#include <QCommandLineParser>
#include <QCommandLineOption>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>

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
         "Faces: 'face add USER --image F...' enrols a user from photos, 'face list [USER]' lists the templates, "
         "'face remove USER [ID]' removes them, 'face test --image F' matches a photo against everyone enrolled.",
         1, 3, CPermCtl::handler(&CFaceVerbs::run),
         {{"image", "FILE", "A photo (face add: one template each, repeat the option; face test: the probe)."},
          {"keep-photo", nullptr, "face add: keep each photo in the store beside its template."},
          {"force", nullptr, "face add: enrol a face that is within the threshold of another user's (audited)."},
          CPermCtl::kYes, CPermCtl::kJson},
         "permctl face add alice --image alice1.jpg --image alice2.jpg", &CFaceVerbs::help},
    };
    return table;
}

const std::vector<CFaceVerbs::SFaceVerb> &CFaceVerbs::faceVerbs()
{
    static const std::vector<SFaceVerb> table = {
        {"add", "USER --image FILE...", "Enrol a user from photos, one template each; nothing is enrolled unless every "
         "photo shows one face and none is within the threshold of another user's face.",
         {"image", "keep-photo", "force"}, "permctl face add alice --image a1.jpg --image a2.jpg",
         1, 1, &CFaceVerbs::add},
        {"list", "[USER]", "List the templates of one user or of everyone.", {"json"}, "permctl face list alice",
         0, 1, &CFaceVerbs::list},
        {"remove", "USER [ID]", "Remove one template of a user (its id from face list), or all of them (asks first).",
         {"yes"}, "permctl face remove alice 12", 1, 2, &CFaceVerbs::remove},
        {"test", "--image FILE", "Match a photo against everyone enrolled: the nearest users and the verdict.",
         {"image"}, "permctl face test --image probe.jpg", 0, 0, &CFaceVerbs::test},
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

int CFaceVerbs::add(QCommandLineParser &p, const QStringList &args)
{
    const QStringList images = p.values(QStringLiteral("image"));
    if (images.isEmpty())
        return m_ctl.fail(QStringLiteral("face add: give one or more --image FILE"), 2);
    qint64 id = 0;
    if (!userId(args.first(), id))
        return 1;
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
    QString remark;
    if (const int collided = checkCollisions(id, images, templates, p.isSet(QStringLiteral("force")), remark))
        return collided;
    bool limitReached = false;
    const int maxTemplates = m_engine->settings().maxTemplates;
    QString note;
    if (!CFaceTemplates(m_store, m_ctl.actor())
             .enrol(id, args.first(), templates, maxTemplates, QDateTime::currentSecsSinceEpoch(), limitReached,
                    &note, remark)) {
        if (limitReached)
            return m_ctl.fail(QStringLiteral("nothing enrolled: %1 would have more than %2 templates (setting "
                                             "face/max_templates); remove some first")
                                  .arg(args.first())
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
    if (!CFaceTemplates(m_store).templates(0, QString::fromStdString(m_engine->modelTag()), all))
        return m_ctl.storeFailed();
    const double threshold = m_engine->settings().threshold;
    // Everyone else's templates; the matcher ranks their owners by distance.
    CFaceMatcher others(threshold, m_engine->settings().margin);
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
        const QString text = QStringLiteral("photo %1: the face is within the threshold %2 of user %3")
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

QJsonArray CFaceVerbs::templatesJson(const QVector<SFaceTemplate> &templates)
{
    QJsonArray list;
    for (const SFaceTemplate &t : templates)
        list.append(QJsonObject{{QStringLiteral("id"), t.id},
                                {QStringLiteral("user"), t.loginName},
                                {QStringLiteral("model"), t.model},
                                {QStringLiteral("quality"), t.quality},
                                {QStringLiteral("created"), jsonTime(t.createdAt)},
                                {QStringLiteral("source"), t.source}});
    return list;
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
        m_ctl.printJson(templatesJson(all));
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

int CFaceVerbs::test(QCommandLineParser &p, const QStringList &)
{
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
    QVector<SFaceTemplate> all;
    if (!CFaceTemplates(m_store).templates(0, model, all))
        return m_ctl.storeFailed();
    const CFaceSettings &settings = m_engine->settings();
    CFaceMatcher matcher(settings.threshold, settings.margin);
    QHash<qint64, QString> names;
    for (const SFaceTemplate &t : all) {
        matcher.add(t.userId, CFaceDescriptor(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        names.insert(t.userId, printable(t.loginName.toUtf8()));
    }
    const SFaceMatch match = matcher.match(face.descriptor);
    out() << "photo " << printable(images.first().toUtf8()) << ": face " << face.box.width << "x" << face.box.height << " at "
          << face.box.x << "," << face.box.y << "; " << all.size() << " template(s) of " << names.size()
          << " user(s), model " << model << '\n';
    for (int i = 0; i < int(match.ranking.size()) && i < kShownCandidates; ++i)
        out() << "  " << names.value(match.ranking[size_t(i)].userId) << '\t'
              << distanceText(match.ranking[size_t(i)].distance) << '\n';
    out() << "verdict at threshold " << settings.threshold << ", margin " << settings.margin << ": ";
    switch (match.verdict) {
    case SFaceMatch::Verdict::Accepted:
        out() << names.value(match.userId) << '\n';
        return 0;
    case SFaceMatch::Verdict::Ambiguous:
        out() << "ambiguous between " << names.value(match.ranking[0].userId) << " and "
              << names.value(match.ranking[1].userId) << '\n';
        return 1;
    case SFaceMatch::Verdict::NoMatch:
        break;
    }
    out() << "no match\n";
    return 1;
}
