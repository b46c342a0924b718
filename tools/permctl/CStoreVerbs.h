#ifndef CSTOREVERBS_H
#define CSTOREVERBS_H

#include "CPermCtl.h"

namespace tqm_service {
class CPermStore;
}

// The verbs about the store itself: making it and bringing its schema up to
// date, where this station's settings and store are, and its clean-up.
class CStoreVerbs
{
public:
    explicit CStoreVerbs(CPermCtl &ctl);
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    int initStore(QCommandLineParser &p);
    int info(QCommandLineParser &p);
    int maintenance(QCommandLineParser &p);

    // Where the store is, in words.

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
