/*
 * Lists open sessions and ends them for one user. CPermCtl looks a verb up in the table, makes a
 * CSessionVerbs for that one call and runs the handler on it. Both handlers resolve the login
 * first and then read the open sessions at the current time. The listing is printed as it stands,
 * while logout uses it to decide whether there is anything to end and to word the audit entry
 * before the change runs.
 */
#include "CSessionVerbs.h"

#include "CPermStore.h"
#include "CSessions.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

using tqm_service::CSessions;
using tqm_service::SPermUser;
using tqm_service::SSession;

// Binds a reference to the store that CPermCtl holds at this moment, so that store must be set
// before a group object is made.
CSessionVerbs::CSessionVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CSessionVerbs::verbs()
{
    using V = CSessionVerbs;
    // Built inside a member function because the handlers are private and their addresses can be
    // taken only here. The argument counts leave out the verb itself, which is positional argument
    // 0, so LOGIN is argument 1.
    static const std::vector<CPermCtl::SVerb> table = {
        {"sessions", "[LOGIN]", "List the open sessions: who is logged in at which station, of one user or of all.",
         0, 1, CPermCtl::handler(&V::sessions), {CPermCtl::kJson}, "permctl sessions alice"},
        {"logout", "LOGIN [STATION]",
         "End a user's open sessions at STATION, or at every station: its next login there opens a new one.", 1, 2,
         CPermCtl::handler(&V::logout), {}, "permctl logout alice ws-01"},
    };
    return table;
}

int CSessionVerbs::sessions(QCommandLineParser &p)
{
    SPermUser user;
    // Without LOGIN the lookup is skipped, and the id of the untouched user goes into the query.
    if (p.positionalArguments().size() > 1 && !m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    QVector<SSession> open;
    if (!CSessions(m_store).open(QDateTime::currentSecsSinceEpoch(), user.id, open))
        return m_ctl.storeFailed();
    // An unnamed group is null in JSON but keeps its id; as text, group 7 without a name reads
    // "7:".
    if (CPermCtl::wantsJson(p)) {
        QJsonArray list;
        for (const SSession &s : qAsConst(open))
            list.append(QJsonObject{{QStringLiteral("login"), s.loginName},
                                    {QStringLiteral("station"), s.station},
                                    {QStringLiteral("groupId"), s.groupId},
                                    {QStringLiteral("group"), s.groupName.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                                     : QJsonValue(s.groupName)},
                                    {QStringLiteral("started"), jsonTime(s.startedAt)},
                                    {QStringLiteral("expires"), jsonTime(s.expiresAt)}});
        m_ctl.printJson(list);
        return 0;
    }
    out() << "login\tstation\tgroup\tstarted\texpires\n";
    for (const SSession &s : qAsConst(open))
        out() << printable(s.loginName.toUtf8()) << '\t' << printable(s.station.toUtf8()) << '\t'
              << QStringLiteral("%1:%2").arg(s.groupId).arg(printable(s.groupName.toUtf8())) << '\t'
              << timeText(s.startedAt) << '\t' << timeText(s.expiresAt) << '\n';
    return 0;
}

int CSessionVerbs::logout(QCommandLineParser &p)
{
    SPermUser user;
    if (!m_ctl.findUser(p.positionalArguments().at(1), user))
        return 1;
    // value() gives an empty string when STATION is left out, and empty stands for every station
    // from here on.
    const QString station = p.positionalArguments().value(2);
    // One time serves both the listing and the ending, so both judge expiry by the same moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVector<SSession> open;
    if (!CSessions(m_store).open(now, user.id, open))
        return m_ctl.storeFailed();
    QStringList ending;
    for (const SSession &s : qAsConst(open)) {
        if (station.isEmpty() || s.station == station)
            ending << s.station;
    }
    const QString where = station.isEmpty() ? QStringLiteral("any station") : QStringLiteral("station %1").arg(station);
    // Returning here keeps a logout that would end nothing from writing an audit row.
    if (ending.isEmpty())
        return m_ctl.unchanged(QStringLiteral("%1 has no open session at %2").arg(user.loginName, where));
    int ended = 0;
    return m_ctl.change(QStringLiteral("logout"), user.loginName,
                        QStringLiteral("ended the session of %1 at %2").arg(user.loginName, ending.join(QStringLiteral(", "))),
                        [&] { return CSessions(m_store).end(user.id, station, now, ended); });
}
