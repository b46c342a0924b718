#include "CFaceVerbs.h"

#include "CFaceTemplateJson.h"

#include "CFaceTemplates.h"
#include "CPermStore.h"
#include "face_engine/CFaceEngine.h"
#include "face_engine/CFaceMatcher.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QTextStream>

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
          CPermCtl::kJson},
         "permctl face add alice --image alice1.jpg --image alice2.jpg"},
    };
    return table;
}

const std::vector<CFaceVerbs::SFaceVerb> &CFaceVerbs::faceVerbs()
{
    static const std::vector<SFaceVerb> table = {
        {"add", "USER --image FILE...", 1, 1, &CFaceVerbs::add},
        {"list", "[USER]", 0, 1, &CFaceVerbs::list},
        {"remove", "USER [ID]", 1, 2, &CFaceVerbs::remove},
        {"test", "--image FILE", 0, 0, &CFaceVerbs::test},
    };
    return table;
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
    if (!m_engine)
        m_ctl.fail(QString::fromStdString(error));
    return bool(m_engine);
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
    if (!loadEngine())
        return 1;
    const int minSize = m_engine->settings().minSize;
    QVector<SFaceTemplate> templates;
    int refused = 0;
    // Every photo is looked at, so that one run names all the refused ones;
    // nothing is enrolled unless all are fit.
    for (const QString &file : images) {
        const CFaceImage image = CFaceImage::fromFile(file.toStdString());
        SFace face;
        const CFaceEngine::Refusal refusal =
            image.isNull() ? CFaceEngine::Refusal::None : m_engine->describeOne(image, face);
        if (image.isNull() || refusal != CFaceEngine::Refusal::None) {
            ++refused;
            m_ctl.fail(QStringLiteral("photo %1 refused: %2")
                           .arg(file, image.isNull()
                                    ? QStringLiteral("cannot be read as an image")
                                    : QString::fromStdString(CFaceEngine::refusalText(refusal, minSize))));
            continue;
        }
        SFaceTemplate t;
        t.model = QString::fromStdString(m_engine->modelTag());
        const std::vector<float> values = face.descriptor.toVector();
        t.descriptor = QVector<float>(values.begin(), values.end());
        t.quality = face.box.score;
        t.source = QFileInfo(file).fileName();
        if (p.isSet(QStringLiteral("keep-photo"))) {
            QFile photo(file);
            if (!photo.open(QIODevice::ReadOnly))
                return m_ctl.fail(QStringLiteral("photo %1: %2").arg(file, photo.errorString()));
            t.photo = photo.readAll();
        }
        templates.append(t);
        out() << "photo " << printable(file.toUtf8()) << ": face " << face.box.width << "x" << face.box.height << " at " << face.box.x
              << "," << face.box.y << '\n';
    }
    if (refused)
        return m_ctl.fail(QStringLiteral("nothing enrolled: %1 of %2 photo(s) refused").arg(refused).arg(images.size()));
    bool limitReached = false;
    const int maxTemplates = m_engine->settings().maxTemplates;
    if (!CFaceTemplates(m_store, m_ctl.actor())
             .enrol(id, args.first(), templates, maxTemplates, QDateTime::currentSecsSinceEpoch(), limitReached)) {
        if (limitReached)
            return m_ctl.fail(QStringLiteral("nothing enrolled: %1 would have more than %2 templates (setting "
                                             "face/max_templates); remove some first")
                                  .arg(args.first())
                                  .arg(maxTemplates));
        return m_ctl.storeFailed();
    }
    out() << "enrolled " << templates.size() << " template(s) for " << printable(args.first().toUtf8()) << '\n';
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

int CFaceVerbs::remove(QCommandLineParser &, const QStringList &args)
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
    int removed = 0;
    if (!CFaceTemplates(m_store, m_ctl.actor()).remove(id, args.first(), templateId, removed))
        return m_ctl.storeFailed();
    if (templateId && !removed)
        return m_ctl.fail(QStringLiteral("%1 has no template %2").arg(args.first()).arg(templateId));
    out() << "removed " << removed << " template(s) of " << printable(args.first().toUtf8()) << '\n';
    return 0;
}

int CFaceVerbs::test(QCommandLineParser &p, const QStringList &)
{
    const QStringList images = p.values(QStringLiteral("image"));
    if (images.size() != 1)
        return m_ctl.fail(QStringLiteral("face test: give one --image FILE"), 2);
    if (!loadEngine())
        return 1;
    const CFaceImage image = CFaceImage::fromFile(images.first().toStdString());
    if (image.isNull())
        return m_ctl.fail(QStringLiteral("photo %1: cannot be read as an image").arg(images.first()));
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
