/*
 * Sorts permctl's verbs into those the permission daemon runs and those whose faces are described
 * here first, and carries both kinds to the daemon. Each sender builds one CPermMessage, exchanges
 * it once with the profile's daemon and turns the answer into printed text or a filled SFaceTest,
 * plus an exit code. Message fields are known only by position, so the order of the add calls is
 * the wire format and a count goes ahead of each variable list. Limits on the number of faces are
 * checked before a message is built.
 */
#include "CDaemonVerbs.h"

#include "CFaceProbeBytes.h"
#include "CFaceTemplates.h"
#include "CPermCtl.h"
#include "CPermDaemonClient.h"
#include "CPermMessage.h"
#include "CPermDaemonServer.h"
#include "CPermOperation.h"
#include "SFaceTest.h"
#include "pub_utility_api/CProductHome.h"

#include <sodium.h>

#include <QCommandLineParser>
#include <QSettings>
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
        // Position 0 holds the verb itself and position 1 the face verb; value(1) is empty when
        // none was given, so a bare "face" does not go to the daemon.
        const QString faceVerb = p.positionalArguments().value(1);
        return faceVerb == QLatin1String("list") || faceVerb == QLatin1String("remove");
    }
    // This has to come before the list lookup: "audit" is in the list, so with either option set
    // the lookup would send it to the daemon.
    if (verb == QLatin1String("audit")
        && (p.isSet(QStringLiteral("archive-before")) || p.isSet(QStringLiteral("verify"))))
        return false;
    return verbs.contains(verb);
}

bool CDaemonVerbs::describesHere(const QString &verb, const QCommandLineParser &p)
{
    const QString faceVerb = p.positionalArguments().value(1);
    return verb == QLatin1String("face") && (faceVerb == QLatin1String("add") || faceVerb == QLatin1String("test"));
}

namespace {

// The daemon's answer of printed text and errors, printed here; the exit code.
int printAnswer(CPermCtl &ctl, int code, const tqm_service::CPermMessage &answer)
{
    // Fields 1 and 2 are the printed text and the errors. An answer of any other shape, including
    // one left empty by a failed exchange, is reported as the daemon not having run the verb, and
    // code is then dropped for fail()'s.
    std::string printed;
    std::string errors;
    if (answer.count() != 3 || !answer.bytesAt(1, printed) || !answer.bytesAt(2, errors))
        return ctl.fail(QStringLiteral("the permission daemon did not run the verb (it is not running, or this "
                                       "account is not in its admin group)"));
    // Escaped by the verb as it printed them, in the daemon.
    out() << QString::fromUtf8(printed.data(), int(printed.size()));
    // Flushed before the errors are written, so that the text comes first where both streams end
    // in the same terminal.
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
    // Photos are kept with all faces or none (face add --keep-photo).
    const bool photos = !faces.isEmpty() && !faces.first().photo.isEmpty();
    // The first face decides the operation for the whole call, because EnrolPhotos carries a sixth
    // field for each face and EnrolFaces only five. A mix of faces with and without photos would
    // not fit either form.
    tqm_service::CPermMessage call(
        photos ? tqm_service::CPermOperation::EnrolPhotos : tqm_service::CPermOperation::EnrolFaces, 0);
    call.addInt(args.size());
    for (const QString &arg : args)
        call.addBytes(arg.toUtf8().toStdString());
    call.addInt(faces.size());
    for (int i = 0; i < faces.size(); ++i) {
        const tqm_service::SFaceTemplate &t = faces.at(i);
        // The label is matched to the face by index; value() gives an empty label where the list
        // is shorter than faces.
        call.addBytes(labels.value(i).toUtf8().toStdString());
        call.addBytes(t.model.toUtf8().toStdString());
        call.addBytes(tqm_service::CFaceProbeBytes::encode(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        // Messages carry integers here, so the quality goes as rounded millionths: 0.875 is sent
        // as 875000.
        call.addInt(qint32(qRound(t.quality * 1e6)));
        call.addBytes(t.source.toUtf8().toStdString());
        if (photos)
            call.addBytes(std::string(t.photo.constData(), std::size_t(t.photo.size())));
    }
    if (photos) {
        // The daemon closes the connection of a larger call unread: said
        // here, with the setting that bounds it.
        QSettings settings(QString::fromStdString(tqm_public::CProductHome::settingsFile()), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("permd"));
        // adminCallBytes gets the settings already inside the permd group. The bound is in bytes,
        // and the message below shows both sizes in whole KiB: 1048576 bytes read as 1024.
        const int bound = tqm_service::SPermDaemonLimits::adminCallBytes(settings);
        std::string bytes;
        call.encode(bytes);
        if (bytes.size() > std::size_t(bound))
            return ctl.fail(QStringLiteral("nothing enrolled: the photos come to %1 KiB, more than the permission "
                                           "daemon takes in one call (%2 KiB, setting permd/max_admin_call_kib)")
                                .arg(bytes.size() >> 10)
                                .arg(bound >> 10));
    }
    tqm_service::CPermMessage answer;
    const int code = tqm_service::CPermDaemonClient(profile).exchange(call, answer);
    return printAnswer(ctl, code, answer);
}

int CDaemonVerbs::testFaces(CPermCtl &ctl, const QString &profile, const QString &model, const QString &only,
                            const std::vector<std::vector<float>> &probes, tqm_service::SFaceTest &test)
{
    using tqm_service::SFaceTest;
    if (int(probes.size()) > tqm_service::CPermOperation::kMaxFaceProbes)
        return ctl.fail(QStringLiteral("at most %1 faces at a time through the permission daemon")
                            .arg(tqm_service::CPermOperation::kMaxFaceProbes));
    tqm_service::CPermMessage call(tqm_service::CPermOperation::TestFaces, 0);
    call.addBytes(model.toUtf8().toStdString());
    // Cut one byte past the limit, not at it: a name that is too long still arrives too long,
    // where a cut to the exact limit could turn it into another, valid login.
    call.addBytes(only.toUtf8().left(int(tqm_service::CPermOperation::kMaxNameBytes) + 1).toStdString());
    // Zero probes are a valid call: the answer then holds only the counts, the threshold, the
    // margin and the id of the login asked about.
    call.addInt(qint32(probes.size()));
    for (const std::vector<float> &probe : probes)
        call.addBytes(tqm_service::CFaceProbeBytes::encode(probe));
    tqm_service::CPermMessage answer;
    const int code = tqm_service::CPermDaemonClient(profile).exchange(call, answer);
    std::string errors;
    const bool answered = answer.bytesAt(1, errors);
    if (code != 0 || !answered) {
        // A failed verb answers with two fields, the second its errors, which are printed with its
        // own code below. Code -1, no errors field or another count means there is no such answer
        // to show, so a general message is given.
        if (code == -1 || !answered || answer.count() != 2)
            return ctl.fail(QStringLiteral("the permission daemon did not match the faces (it is not running, or "
                                           "this account is not in its admin group)"));
        // Escaped by the verb as it printed them, in the daemon.
        err() << QString::fromUtf8(errors.data(), int(errors.size()));
        err().flush();
        return code;
    }
    // What the daemon sends, read strictly: anything else is no answer.
    test = SFaceTest();
    // Fields 2 to 6 are templates, users, threshold, margin and the asked login's id. The
    // threshold and margin come as millionths, so 450000 becomes 0.45. On a malformed answer test
    // may be left partly filled, so callers may use it only after a return of 0.
    qint32 threshold = 0;
    qint32 margin = 0;
    bool valid = answer.intAt(2, test.templates) && answer.intAt(3, test.users) && answer.intAt(4, threshold)
        && answer.intAt(5, margin) && answer.int64At(6, test.only);
    test.threshold = threshold / 1e6;
    test.margin = margin / 1e6;
    // Probes start at field 7, each with a verdict, a user id and a candidate count, then three
    // fields per candidate. One probe with two candidates takes fields 7 to 9, 10 to 12 and 13 to
    // 15, which leaves at on 16, the count the answer must have.
    int at = 7;
    for (std::size_t i = 0; valid && i < probes.size(); ++i) {
        SFaceTest::SProbe probe;
        qint32 nearest = 0;
        // The candidate count is bounded before it drives the inner loop.
        valid = answer.intAt(at, probe.verdict) && answer.int64At(at + 1, probe.userId) && answer.intAt(at + 2, nearest)
            && nearest >= 0 && nearest <= SFaceTest::kShownCandidates + 1;
        at += 3;
        for (int k = 0; valid && k < nearest; ++k, at += 3) {
            SFaceTest::SCandidate c;
            std::string login;
            qint32 distance = 0;
            valid = answer.int64At(at, c.userId) && answer.bytesAt(at + 1, login) && answer.intAt(at + 2, distance);
            c.loginName = QString::fromUtf8(login.data(), int(login.size()));
            c.distance = distance / 1e6;
            probe.nearest.push_back(c);
        }
        test.probes.push_back(probe);
    }
    // Left-over fields are refused as well as missing ones, so the answer must match the probes
    // sent exactly.
    if (!valid || at != answer.count())
        return ctl.fail(QStringLiteral("the permission daemon's answer to face test is malformed"));
    return 0;
}

int CDaemonVerbs::send(CPermCtl &ctl, const QString &profile, const QStringList &args, std::string &password)
{
    tqm_service::CPermMessage call(tqm_service::CPermOperation::AdminVerb, 0);
    call.addInt(args.size());
    for (const QString &arg : args)
        call.addBytes(arg.toUtf8().toStdString());
    // The password is the last field and is added even when empty, so the number of fields depends
    // on args alone.
    call.addBytes(password);
    // Wiped before the exchange, so the caller's string is gone whether or not the daemon answers,
    // and a second attempt needs the password read again. The test for empty keeps password[0]
    // from being taken as the start of nothing.
    if (!password.empty())
        sodium_memzero(&password[0], password.size());
    tqm_service::CPermMessage answer;
    const int code = tqm_service::CPermDaemonClient(profile).exchange(call, answer);
    return printAnswer(ctl, code, answer);
}
