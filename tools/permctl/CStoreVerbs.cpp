#include "CStoreVerbs.h"

#include "CPermStore.h"

#include <QCommandLineParser>
#include <QTextStream>

using tqm_service::CPermProfile;

CStoreVerbs::CStoreVerbs(CPermCtl &ctl)
    : m_ctl(ctl)
    , m_store(ctl.store())
{
}

const std::vector<CPermCtl::SVerb> &CStoreVerbs::verbs()
{
    static const std::vector<CPermCtl::SVerb> table = {
        {"init", "", "Create the store, or bring its schema up to date.", 0, 0,
         CPermCtl::handler(&CStoreVerbs::initStore), {}},
    };
    return table;
}

int CStoreVerbs::initStore(QCommandLineParser &)
{
    const CPermProfile &profile = m_store.profile();
    const QString where = profile.backend == CPermProfile::Backend::Postgres
        ? QStringLiteral("PostgreSQL database %1 on %2:%3").arg(profile.pgDatabase, profile.pgHost).arg(profile.pgPort)
        : profile.sqliteFile;
    out() << "store ready, schema version " << m_store.schemaVersion() << ": " << where << '\n';
    return 0;
}

