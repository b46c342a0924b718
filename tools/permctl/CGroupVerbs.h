#ifndef CGROUPVERBS_H
#define CGROUPVERBS_H

#include "CPermCtl.h"

namespace tqm_service {
class CPermStore;
}

// The verbs about user groups: adding and removing them, their permissions,
// the memberships of users, and the list of groups.
class CGroupVerbs
{
public:
    explicit CGroupVerbs(CPermCtl &ctl);
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    int addGroup(QCommandLineParser &p);
    int groupPermissions(QCommandLineParser &p);
    int removeGroup(QCommandLineParser &p);
    int listGroups(QCommandLineParser &p);
    int join(QCommandLineParser &p);
    int leave(QCommandLineParser &p);

    // Parses a group id that must exist; 0, or the exit code of the failure.
    int existingGroup(const QString &text, int &id);
    bool groupExists(int id, bool &exists);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
