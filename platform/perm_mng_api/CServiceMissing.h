#ifndef TQM_SERVICE_CSERVICEMISSING_H
#define TQM_SERVICE_CSERVICEMISSING_H

#include "perm_mng_api/CPermMngApi.h"

namespace tqm_service {

// The service of an embedded profile whose service library could not be
// loaded (CServiceLibrary says why, in the log as the object is made):
// every call answers -1, as a store that cannot be opened does, and the
// identification's error text says why.
class CServiceMissing : public CPermMngApi
{
public:
    explicit CServiceMissing(const std::string &why);

    int init() override;
    int userLogin(const std::string &userName, const std::string &password, int groupId, int expireTime,
                  const std::string &auditNote, bool verifyOnly) override;
    int startBIdentify() override;
    int getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                           std::string &imageData, std::string &strErr) override;
    int cancelBIdentify() override;
    int checkUserPwd(const std::string &userName, const std::string &password) override;
    int getUserGroups(const std::string &userName, std::vector<SUsergIdName> &groups) override;

private:
    const std::string m_why;
};

} // namespace tqm_service

#endif
