#ifndef CGROUPVERBS_H
#define CGROUPVERBS_H

#include "CPermCtl.h"

namespace tqm_service {
class CPermStore;
struct SPermGroup;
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

    // Finds the group that text names, by its id (digits) or else its name;
    // 0, or the exit code of the failure.
    int existingGroup(const QString &text, tqm_service::SPermGroup &group);
    // Checks that each permission is one the system knows; 0, or the exit
    // code of the failure.
    int checkPermissions(const QStringList &permissions);
    bool isMember(qint64 userId, int groupId, bool &member);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
