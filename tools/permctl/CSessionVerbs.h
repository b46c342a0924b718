#ifndef CSESSIONVERBS_H
#define CSESSIONVERBS_H

#include "CPermCtl.h"

namespace tqm_service {
class CPermStore;
}

// The verbs about sessions: who is logged in where, and ending a session.
class CSessionVerbs
{
public:
    explicit CSessionVerbs(CPermCtl &ctl);
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    int sessions(QCommandLineParser &p);
    int logout(QCommandLineParser &p);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
