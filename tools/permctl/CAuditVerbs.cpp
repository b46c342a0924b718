#include "CAuditVerbs.h"

#include "CPermStore.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QTextStream>

using tqm_service::SAuditEntry;

CAuditVerbs::CAuditVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CAuditVerbs::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"audit", "", "Show the audit trail, oldest first.", 0, 0, CPermCtl::handler(&CAuditVerbs::audit),
         {{"limit", "N", "Show the newest N entries (default 100)."}}},
    };
    return table;
}

int CAuditVerbs::audit(QCommandLineParser &p)
{
    int limit = 100;
    if (p.isSet(QStringLiteral("limit"))) {
        bool ok = false;
        limit = p.value(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit <= 0)
            return m_ctl.fail(QStringLiteral("--limit wants a positive number"), 2);
    }
    QVector<SAuditEntry> entries;
    if (!m_store.audit(limit, entries))
        return m_ctl.storeFailed();
    out() << "time\tstation\tuser\taction\tcode\tnote\n";
    for (const SAuditEntry &e : entries) {
        QString name = printable(e.userName);
        if (e.nameLength > e.userName.size())
            name += QStringLiteral("...(%1 bytes)").arg(e.nameLength);
        out() << QDateTime::fromMSecsSinceEpoch(e.atMs).toString(Qt::ISODateWithMs) << '\t'
              << printable(e.station.toUtf8()) << '\t' << name << '\t' << e.action << '\t' << e.code << '\t'
              << printable(e.note) << '\n';
    }
    return 0;
}

