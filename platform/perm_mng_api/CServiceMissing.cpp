/*
 * Answers each call with a fixed failure and changes no state of its own, so repeating a call or
 * calling in another order makes no difference.
 */
#include "CServiceMissing.h"

namespace tqm_service {

CServiceMissing::CServiceMissing(const std::string &why)
    : m_why(why)
{
}

int CServiceMissing::init()
{
    return -1;
}

int CServiceMissing::userLogin(const std::string &, const std::string &, int, int, const std::string &, bool)
{
    return -1;
}

int CServiceMissing::startBIdentify()
{
    return -1;
}

int CServiceMissing::getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                                        std::string &imageData, std::string &strErr)
{
    // Cleared so that a caller reusing its strings cannot take an earlier identification's name or
    // password for this one's.
    userName.clear();
    tempPwd.clear();
    devTag.clear();
    imageData.clear();
    strErr = m_why;
    return -1;
}

int CServiceMissing::cancelBIdentify()
{
    return -1;
}

int CServiceMissing::checkUserPwd(const std::string &, const std::string &)
{
    return -1;
}

int CServiceMissing::getUserGroups(const std::string &, std::vector<SUsergIdName> &groups)
{
    groups.clear();
    return -1;
}

} // namespace tqm_service
