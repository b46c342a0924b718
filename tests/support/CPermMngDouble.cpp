/*
 * Stands in for the permission service: a test fills in the return codes, queued results and
 * groups, and code under test reaches the object through getPermMngInstance. The service
 * operations first go through record, which keeps the call and runs the test's hook, and only then
 * answer. The next instance and the list of requests are static and so shared by all tests of a
 * program, which have to reset them themselves.
 */
#include "CPermMngDouble.h"

#include <algorithm>

boost::shared_ptr<tqm_service::CPermMngApi> CPermMngDouble::nextInstance;
std::vector<std::pair<std::string, bool>> CPermMngDouble::instanceRequests;

namespace tqm_service {

// The test seam: widgets built into a test program get the double's
// service instead of the real library's.
boost::shared_ptr<CPermMngApi> getPermMngInstance(const std::string &name, bool create)
{
    // The request is kept even when there is no instance to give, so a test can check the name and
    // the create flag in that case too.
    CPermMngDouble::instanceRequests.emplace_back(name, create);
    // The caller gets a share of its own. nextInstance stays set, so further requests get the same
    // object until the test resets it.
    return CPermMngDouble::nextInstance;
}

} // namespace tqm_service

CPermMngDouble::~CPermMngDouble()
{
    if (destroyedFlag)
        *destroyedFlag = true;
}

void CPermMngDouble::record(const std::string &op, std::vector<std::string> args)
{
    calls.push_back(Call{op, std::move(args)});
    // The hook runs before the operation gives its answer, so it can still change the code or
    // queue that is about to be used.
    if (onCall)
        onCall(calls.back());
}

int CPermMngDouble::init()
{
    record("init");
    return 0;
}

int CPermMngDouble::userLogin(const std::string &userName, const std::string &password,
                              int groupId, int expireTime, const std::string &auditNote,
                              bool verifyOnly)
{
    record("userLogin", {userName, password, std::to_string(groupId), std::to_string(expireTime),
                         auditNote, verifyOnly ? "true" : "false"});
    return loginCode;
}

int CPermMngDouble::startBIdentify()
{
    record("startBIdentify");
    return 0;
}

int CPermMngDouble::getBIdentifyResult(std::string &userName, std::string &tempPwd,
                                       std::string &devTag, std::string &imageData,
                                       std::string &strErr)
{
    // The inputs must arrive empty: record them as they came.
    record("getBIdentifyResult", {userName, tempPwd, devTag, imageData, strErr});
    if (bioResults.empty())
        return 2;
    // The result is copied because pop_front destroys the element that front() refers to.
    const BioResult result = bioResults.front();
    bioResults.pop_front();
    userName = result.userName;
    tempPwd = result.tempPwd;
    devTag = result.devTag;
    imageData = result.imageData;
    strErr = result.strErr;
    return result.code;
}

int CPermMngDouble::cancelBIdentify()
{
    record("cancelBIdentify");
    return 0;
}

int CPermMngDouble::checkUserPwd(const std::string &userName, const std::string &password)
{
    record("checkUserPwd", {userName, password});
    return checkCode;
}

int CPermMngDouble::getUserGroups(const std::string &userName,
                                  std::vector<tqm_service::SUsergIdName> &out)
{
    // The size is recorded before anything is added, so a test can see whether the caller passed
    // an empty list.
    record("getUserGroups", {userName, std::to_string(out.size())});
    // Groups are added behind what out already holds.
    out.insert(out.end(), groups.begin(), groups.end());
    return 0;
}

std::vector<std::string> CPermMngDouble::ops() const
{
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const Call &call : calls)
        names.push_back(call.op);
    return names;
}

int CPermMngDouble::count(const std::string &op) const
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&op](const Call &call) { return call.op == op; }));
}
