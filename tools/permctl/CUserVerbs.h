#ifndef CUSERVERBS_H
#define CUSERVERBS_H

#include "CPermCtl.h"

namespace tqm_service {
class CPermStore;
struct SPermUser;
}

// The verbs about user accounts: adding, passwords, removing, the state that
// decides whether and where a user may log in, the list of users and of the
// stations they log in at, and all about one user.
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
    int listStations(QCommandLineParser &p);
    int listUsers(QCommandLineParser &p);
    int show(QCommandLineParser &p);

    // Warns about each station that the store has never seen; false when
    // the store failed.
    bool warnUnseen(const QStringList &stations);
    // Finds the user named by the first argument and sets it disabled or not.
    int setDisabled(QCommandLineParser &p, bool disabled);

    CPermCtl &m_ctl;
    tqm_service::CPermStore &m_store;
};

#endif
