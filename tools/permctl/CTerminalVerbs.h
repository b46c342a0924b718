#ifndef CTERMINALVERBS_H
#define CTERMINALVERBS_H

#include "CPermCtl.h"

namespace tqm_service {
class CPermStore;
}

// The verbs about a station's face identification: a simulated face
// terminal, and lifting the refusal after too many unmatched identifications.
class CTerminalVerbs
{
public:
    explicit CTerminalVerbs(CPermCtl &ctl);
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    int terminal(QCommandLineParser &p);
    int liftFallback(QCommandLineParser &p);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
