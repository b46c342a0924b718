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

    // Opens the service's store. Idempotent; the result is informational:
    // 0 when the store is open, -1 when it is not (later calls try again).
    virtual int init() = 0;

    // Logs userName in at this station. expireTime is the session length in
    // minutes (0 or less: no expiry). auditNote is free text recorded with the
    // attempt (may be empty). verifyOnly true checks the credentials and the
    // group as a login would, but opens no session.
    // groupId 0 or less selects the user's first group by id.
    // Returns 0 or 2 (this user's session on this station renewed) on success,
    // otherwise 1 (the group lacks the login permission), -1 (store not
    // available), -1000 (no name), -1006 (no such user), -1007 (ambiguous),
    // -1010 (not on this station), -1011 (wrong password), -1012 (expired),
    // -1013 (locked) or -1014 (not in the group).
    virtual int userLogin(const std::string &userName, const std::string &password,
                          int groupId, int expireTime, const std::string &auditNote,
                          bool verifyOnly) = 0;

    // Starts a face identification for this station: queues a request that
    // the station's face terminals serve, cancelling this object's running
    // one first. Returns 0 when queued; 3 when the station asks for the
    // password instead (after too many identifications without a match; the
    // next getBIdentifyResult says so); -1 when the store is not available
    // (the next getBIdentifyResult queues the request).
    virtual int startBIdentify() = 0;

    // Fetches the state of the running identification: 0 identified
    // (userName in UTF-8, a one-time password tempPwd that userLogin takes in place of
    // the user's password, devTag and the picture imageData set), 1 ended
    // without a match or without a terminal's answer in time, 3 could not be
    // carried out or no identification runs (strErr set for 1 and 3), 2 still
    // waiting or running, -1 store not available (asked again later).
    virtual int getBIdentifyResult(std::string &userName, std::string &tempPwd,
                                   std::string &devTag, std::string &imageData,
                                   std::string &strErr) = 0;

    // Ends the running identification, if any; a terminal serving it stops.
    // Returns 0, or -1 when the store could not be told.
    virtual int cancelBIdentify() = 0;

    // Checks a user name and password as userLogin does, without a group and
    // without opening a session; a wrong password counts towards the lock.
    // Returns 0 or one of userLogin's negative codes.
    virtual int checkUserPwd(const std::string &userName, const std::string &password) = 0;

    // Fills groups with the user's groups, ordered by id. userName is resolved
    // as by userLogin, with one addition: it may also be the UTF-8 name that
    // getBIdentifyResult handed out. Bytes that are valid UTF-8 are read as
    // UTF-8 first; when that names no user, or the bytes are not UTF-8, they
    // are read in the local 8-bit encoding as userLogin reads them.
    // Returns 0, -1, -1000, -1006 or -1007.
    virtual int getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups) = 0;
};

// Returns the process-wide service object of the profile called name, creating
// it when create is true and it does not exist yet. Empty when the profile is
// not configured (or, with create false, not created yet). "base" always
// exists; another profile NAME exists when the settings have [perm_mng.NAME].
// Thread-safe.
PERM_MNG_API_EXPORT boost::shared_ptr<CPermMngApi> getPermMngInstance(const std::string &name,
                                                                      bool create);

} // namespace tqm_service

#endif
