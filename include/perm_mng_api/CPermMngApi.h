#ifndef TQM_SERVICE_CPERMMNGAPI_H
#define TQM_SERVICE_CPERMMNGAPI_H

#include "perm_mng_api_export.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace tqm_service {

// One user group as the service reports it.
struct SUsergIdName
{
    int usergId = 0;
    std::string usergName;
};

// The permission-management service. Text crosses as byte strings; the
// service owns the object and callers share it through getPermMngInstance.
class CPermMngApi
{
public:
    virtual ~CPermMngApi() = default;

    // Opens the service's store. Idempotent; the result is informational.
    virtual int init() = 0;

    // Logs userName in at this station. expireTime is the session length in
    // minutes (0 or less: no expiry). auditNote is free text recorded with the
    // attempt (may be empty). verifyOnly true checks the credentials and the
    // group as a login would, but opens no session.
    // Returns 0 or 2 on success, otherwise a negative or positive fault code.
    virtual int userLogin(const std::string &userName, const std::string &password,
                          int groupId, int expireTime, const std::string &auditNote,
                          bool verifyOnly) = 0;

    // Starts a face identification for this station.
    virtual int startBIdentify() = 0;

    // Fetches the state of the running identification: 0 identified (first
    // four outputs set), 1 or 3 ended unidentified (strErr set), 2 still running,
    // negative on store faults.
    virtual int getBIdentifyResult(std::string &userName, std::string &tempPwd,
                                   std::string &devTag, std::string &imageData,
                                   std::string &strErr) = 0;

    // Ends the running identification, if any.
    virtual int cancelBIdentify() = 0;

    // Checks a user name and password without opening a session.
    virtual int checkUserPwd(const std::string &userName, const std::string &password) = 0;

    // Fills groups with the user's groups, ordered by id.
    virtual int getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups) = 0;
};

// Returns the process-wide service object of the profile called name, creating
// it when create is true and it does not exist yet. Empty when the profile is
// not configured (or, with create false, not created yet).
PERM_MNG_API_EXPORT boost::shared_ptr<CPermMngApi> getPermMngInstance(const std::string &name,
                                                                      bool create);

} // namespace tqm_service

#endif
