#ifndef TQM_SERVICE_CPERMDAEMONCLIENT_H
#define TQM_SERVICE_CPERMDAEMONCLIENT_H

#include "perm_mng_api/CPermMngApi.h"
#include "perm_mng_api/perm_mng_api_export.h"

#include <QString>

namespace tqm_service {

class CPermMessage;

// The permission service of a profile as the permission daemon serves it:
// each call is one message to the daemon and its answer. Nothing is sent on
// a connection that another account than the profile's daemon_account
// serves (CServerAccount): such a call answers -1. Every call ends
// within the transport's call timeout (CPermTransport): a daemon that is not
// running, stopped or gone mid-call answers -1 in that time, the connection
// is dropped, and the next call connects again, so a daemon that is back is
// used at once. Each calling thread has a connection of its own, as the
// embedded service has a store connection per thread. The face
// identification runs in the daemon, one per connection; while it runs the
// daemon pushes its changes, and getBIdentifyResult answers from the last
// one without waiting (CIdentifyMemory).
class PERM_MNG_API_EXPORT CPermDaemonClient : public CPermMngApi
{
public:
    explicit CPermDaemonClient(const QString &profile);
    ~CPermDaemonClient() override;

    int init() override;
    int userLogin(const std::string &userName, const std::string &password, int groupId, int expireTime,
                  const std::string &auditNote, bool verifyOnly) override;
    int startBIdentify() override;
    int getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                           std::string &imageData, std::string &strErr) override;
    int cancelBIdentify() override;
    int checkUserPwd(const std::string &userName, const std::string &password) override;
    int getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups) override;

    // Closes the calling thread's connection, as the process ends.
    void closeConnections();

    // Sends call (of any operation; its number is set here) and takes its
    // answer, whose first value is the code; -1 when no answer came in time
    // or it was malformed.
    int exchange(CPermMessage &call, CPermMessage &answer);

private:
    int simpleCall(quint16 operation);

    const QString m_profile;
    const unsigned long long m_serial;
};

} // namespace tqm_service

#endif
