#ifndef CAUDITVERBS_H
#define CAUDITVERBS_H

#include "CPermCtl.h"

namespace tqm_service {
class CPermStore;
struct SAuditEntry;
}

// The verbs that read the audit trail, archive it and check an archive.
class CAuditVerbs
{
public:
    explicit CAuditVerbs(CPermCtl &ctl);
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    int audit(QCommandLineParser &p);
    // The meaning of each entry's code, empty for a change.
    bool explain(const QVector<tqm_service::SAuditEntry> &entries, QStringList &reasons);
    int archive(QCommandLineParser &p);
    int verify(QCommandLineParser &p);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
