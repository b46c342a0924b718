#ifndef CUSERVERBS_H
#define CUSERVERBS_H

#include "CPermCtl.h"

#include <functional>

namespace tqm_service {
class CPermStore;
struct SPermUser;
}

// The verbs about user accounts: adding, passwords, removing, the state that
// decides whether and where a user may log in, and the list of users.
class CUserVerbs
{
public:
    explicit CUserVerbs(CPermCtl &ctl);
    static const std::vector<CPermCtl::SVerb> &verbs();

private:
    int addUser(QCommandLineParser &p);
    int setPassword(QCommandLineParser &p);
    int removeUser(QCommandLineParser &p);
    int disable(QCommandLineParser &p);
    int enable(QCommandLineParser &p);
    int setDisplay(QCommandLineParser &p);
    int lock(QCommandLineParser &p);
    int unlock(QCommandLineParser &p);
    int validUntil(QCommandLineParser &p);
    int stations(QCommandLineParser &p);
    int listUsers(QCommandLineParser &p);

    // Finds the user named by the first argument and applies change.
    int changeUser(QCommandLineParser &p, const std::function<bool(const tqm_service::SPermUser &)> &change);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
