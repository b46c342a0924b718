#include "CAuditVerbs.h"

#include "CAuditTrail.h"
#include "CPermStore.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

using tqm_service::CAuditTrail;
using tqm_service::SAuditEntry;
using tqm_service::SAuditFilter;

namespace {

const qint64 kMaxLimit = 1000000;

QString userText(const SAuditEntry &e)
{
    QString name = printable(e.userName);
    if (e.nameLength > e.userName.size())
        name += QStringLiteral("...(%1 bytes)").arg(e.nameLength);
    return name;
}

} // namespace

CAuditVerbs::CAuditVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CAuditVerbs::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"audit", "", "Show the audit trail (logins and administrative changes), oldest first.", 0, 0,
         CPermCtl::handler(&CAuditVerbs::audit),
         {{"limit", "N", "Show the newest N entries that pass the filters (default 100)."},
          {"user", "NAME",
           "Only the entries of the user NAME (as entered at a login, the account a login resolved to, or the account "
           "changed)."},
          {"action", "ACTION", "Only the entries of ACTION (login, check, add-user, lock, ...)."},
          {"by", "OSUSER", "Only the administrative changes made by the operating-system user OSUSER."},
          {"since", "TIME", "Only entries at or after TIME (local: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])."},
          {"until", "TIME", "Only entries before TIME; a date alone means the end of that day."},
          CPermCtl::kJson},
         "permctl audit --user alice --since 2026-12-01 --action lock"},
    };
    return table;
}

int CAuditVerbs::audit(QCommandLineParser &p)
{
    SAuditFilter filter;
    qint64 limit = filter.limit;
    if (const int failed = m_ctl.number(p, "limit", 1, kMaxLimit, limit))
        return failed;
    filter.limit = int(limit);
    filter.userName = p.value(QStringLiteral("user")).toLocal8Bit();
    filter.action = p.value(QStringLiteral("action"));
    filter.actor = p.value(QStringLiteral("by"));
    for (const char *option : {"since", "until"}) {
        const QString name = QLatin1String(option);
        if (!p.isSet(name))
            continue;
        const bool until = name == QLatin1String("until");
        qint64 seconds = 0;
        if (!CPermCtl::parseTime(p.value(name), until, seconds))
            return m_ctl.fail(QStringLiteral("--%1 wants a local time: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]").arg(name),
                              2);
        (until ? filter.untilMs : filter.sinceMs) = seconds * 1000;
    }
    QVector<SAuditEntry> entries;
    if (!CAuditTrail(m_store).read(filter, entries))
        return m_ctl.storeFailed();
    if (CPermCtl::wantsJson(p)) {
        QJsonArray list;
        for (const SAuditEntry &e : entries) {
            list.append(QJsonObject{
                {QStringLiteral("time"), QDateTime::fromMSecsSinceEpoch(e.atMs, Qt::UTC).toString(Qt::ISODateWithMs)},
                {QStringLiteral("by"), e.actor},
                {QStringLiteral("station"), e.station},
                {QStringLiteral("user"), jsonBytes(e.userName)},
                {QStringLiteral("userLength"), e.nameLength},
                {QStringLiteral("account"), e.userId ? QJsonValue(e.loginName) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("action"), e.action},
                {QStringLiteral("code"), e.code},
                {QStringLiteral("note"), jsonBytes(e.note)},
                {QStringLiteral("count"), e.count},
                {QStringLiteral("lastTime"), e.lastMs ? QJsonValue(QDateTime::fromMSecsSinceEpoch(e.lastMs, Qt::UTC)
                                                                       .toString(Qt::ISODateWithMs))
                                                      : QJsonValue(QJsonValue::Null)}});
        }
        m_ctl.printJson(list);
        return 0;
    }
    out() << "time\tby\tstation\tuser\taction\tcode\tnote\tcount\tlast\n";
    for (const SAuditEntry &e : entries) {
        out() << QDateTime::fromMSecsSinceEpoch(e.atMs).toString(Qt::ISODateWithMs) << '\t'
              << (e.actor.isEmpty() ? QStringLiteral("-") : printable(e.actor.toUtf8())) << '\t'
              << printable(e.station.toUtf8()) << '\t' << userText(e) << '\t' << printable(e.action.toUtf8())
              << '\t' << e.code << '\t' << printable(e.note) << '\t' << e.count << '\t'
              << (e.lastMs ? QDateTime::fromMSecsSinceEpoch(e.lastMs).toString(Qt::ISODateWithMs) : QStringLiteral("-"))
              << '\n';
    }
    return 0;
}
