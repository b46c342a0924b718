#ifndef TQM_SERVICE_CSYSTEMACCOUNT_H
#define TQM_SERVICE_CSYSTEMACCOUNT_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>

#include <vector>
#else
#include <sys/types.h>
#endif

namespace tqm_service {

// The system's account database, asked the same way by the daemon's client
// (CServerAccount) and by the daemon (CPeerIdentity, CPermListener).
class PERM_MNG_API_EXPORT CSystemAccount
{
public:
#ifdef Q_OS_WIN
    // "DOMAIN\name", the name alone for a SID whose domain has no name, or
    // empty when the system does not know the SID.
    static QString nameOf(PSID sid);
    // "S-1-5-21-..."; empty when the SID cannot be written out.
    static QString sidText(PSID sid);
    // The SID of account ("DOMAIN\name", "name", or a SID as "S-1-5-...")
    // as text, of whatever kind; empty when the system knows no such account.
    static QString sidOf(const QString &account);
    // As sidOf, but a name counts only when it names a group; a SID as text
    // is taken as it is.
    static QString groupSidOf(const QString &name);
    // What GetTokenInformation says of token for kind; false when it says
    // nothing.
    static bool tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, std::vector<char> &out);
#else
    // The user's name, or its number when the database has no name for it.
    static QString userNameOf(uid_t uid);
    // The uid of the user account; false when the database knows no such user.
    static bool userIdOf(const QString &account, uid_t &uid);
    // The group's name, or its number when the database has no name for it.
    static QString groupNameOf(gid_t gid);
#endif
};

} // namespace tqm_service

#endif
