#include "CDaemonVerbs.h"

#include "CFaceProbeBytes.h"
#include "CFaceTemplates.h"
#include "CPermCtl.h"
#include "CPermDaemonClient.h"
#include "CPermMessage.h"
#include "CPermOperation.h"

#include <sodium.h>

#include <QCommandLineParser>
#include <QTextStream>

bool CDaemonVerbs::runsInDaemon(const QString &verb, const QCommandLineParser &p)
{
    static const QStringList verbs = {
        QStringLiteral("info"),          QStringLiteral("add-user"),     QStringLiteral("passwd"),
        QStringLiteral("remove-user"),   QStringLiteral("disable"),      QStringLiteral("enable"),
        QStringLiteral("display-name"),  QStringLiteral("lock"),         QStringLiteral("unlock"),
        QStringLiteral("valid-until"),   QStringLiteral("stations"),     QStringLiteral("users"),
        QStringLiteral("show"),          QStringLiteral("add-group"),    QStringLiteral("group-permissions"),
        QStringLiteral("remove-group"),  QStringLiteral("groups"),       QStringLiteral("join"),
        QStringLiteral("leave"),         QStringLiteral("audit"),        QStringLiteral("lift-fallback"),
        QStringLiteral("sessions"),      QStringLiteral("logout"),       QStringLiteral("maintenance"),
    };
    // The face verbs that read no file or camera.
    if (verb == QLatin1String("face")) {
        const QString faceVerb = p.positionalArguments().value(1);
        return faceVerb == QLatin1String("list") || faceVerb == QLatin1String("remove");
    }
    if (verb == QLatin1String("audit")
        && (p.isSet(QStringLiteral("archive-before")) || p.isSet(QStringLiteral("verify"))))
        return false;
    return verbs.contains(verb);
}

bool CDaemonVerbs::describesHere(const QString &verb, const QCommandLineParser &p)
{
    return verb == QLatin1String("face") && p.positionalArguments().value(1) == QLatin1String("add");
}

namespace {

// The daemon's answer of printed text and errors, printed here; the exit code.
int printAnswer(CPermCtl &ctl, int code, const tqm_service::CPermMessage &answer)
{
    std::string printed;
    std::string errors;
    if (answer.count() != 3 || !answer.bytesAt(1, printed) || !answer.bytesAt(2, errors))
        return ctl.fail(QStringLiteral("the permission daemon did not run the verb (it is not running, or this "
                                       "account is not in its admin group)"));
    // Escaped by the verb as it printed them, in the daemon.
    out() << QString::fromUtf8(printed.data(), int(printed.size()));
    out().flush();
    err() << QString::fromUtf8(errors.data(), int(errors.size()));
    err().flush();
    return code;
}

} // namespace

int CDaemonVerbs::sendFaces(CPermCtl &ctl, const QString &profile, const QStringList &args, const QStringList &labels,
                            const QVector<tqm_service::SFaceTemplate> &faces)
{
    if (faces.size() > tqm_service::CPermOperation::kMaxEnrolFaces)
        return ctl.fail(QStringLiteral("nothing enrolled: at most %1 faces at a time through the permission daemon")
                            .arg(tqm_service::CPermOperation::kMaxEnrolFaces));
    tqm_service::CPermMessage call(tqm_service::CPermOperation::EnrolFaces, 0);
    call.addInt(args.size());
    for (const QString &arg : args)
        call.addBytes(arg.toUtf8().toStdString());
    call.addInt(faces.size());
    for (int i = 0; i < faces.size(); ++i) {
        const tqm_service::SFaceTemplate &t = faces.at(i);
        call.addBytes(labels.value(i).toUtf8().toStdString());
        call.addBytes(t.model.toUtf8().toStdString());
        call.addBytes(tqm_service::CFaceProbeBytes::encode(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        call.addInt(qint32(qRound(t.quality * 1e6)));
        call.addBytes(t.source.toUtf8().toStdString());
    }
    tqm_service::CPermMessage answer;
    const int code = tqm_service::CPermDaemonClient(profile).exchange(call, answer);
    return printAnswer(ctl, code, answer);
}

int CDaemonVerbs::send(CPermCtl &ctl, const QString &profile, const QStringList &args, std::string &password)
{
    tqm_service::CPermMessage call(tqm_service::CPermOperation::AdminVerb, 0);
    call.addInt(args.size());
    for (const QString &arg : args)
        call.addBytes(arg.toUtf8().toStdString());
    call.addBytes(password);
    if (!password.empty())
        sodium_memzero(&password[0], password.size());
    tqm_service::CPermMessage answer;
    const int code = tqm_service::CPermDaemonClient(profile).exchange(call, answer);
    return printAnswer(ctl, code, answer);
}
