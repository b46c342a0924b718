#ifndef CPERMMNGDOUBLE_H
#define CPERMMNGDOUBLE_H

#include "perm_mng_api/CPermMngApi.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

// A scripted permission service for the widget's tests. It records every
// call with its arguments in order and answers what the test has queued.
class CPermMngDouble : public tqm_service::CPermMngApi
{
public:
    struct Call
    {
        std::string op;
        std::vector<std::string> args;
    };

    struct BioResult
    {
        int code = 2;
        std::string userName;
        std::string tempPwd;
        std::string devTag;
        std::string imageData;
        std::string strErr;
    };

    ~CPermMngDouble() override;

    int init() override;
    int userLogin(const std::string &userName, const std::string &password, int groupId,
                  int expireTime, const std::string &auditNote, bool verifyOnly) override;
    int startBIdentify() override;
    int getBIdentifyResult(std::string &userName, std::string &tempPwd, std::string &devTag,
                           std::string &imageData, std::string &strErr) override;
    int cancelBIdentify() override;
    int checkUserPwd(const std::string &userName, const std::string &password) override;
    int getUserGroups(const std::string &userName,
                      std::vector<tqm_service::SUsergIdName> &groups) override;

    // Names of the recorded operations, in call order.
    std::vector<std::string> ops() const;
    int count(const std::string &op) const;

    std::vector<Call> calls;
    // Run after each call has been recorded.
    std::function<void(const Call &)> onCall;
    // Set when the object is destroyed, so tests see when the last share went.
    bool *destroyedFlag = nullptr;

    int loginCode = 0;
    int checkCode = 0;
    // Answers of getBIdentifyResult, one per call; code 2 once they run out.
    std::deque<BioResult> bioResults;
    std::vector<tqm_service::SUsergIdName> groups;

    // What getPermMngInstance hands out next, and the requests it has seen.
    static boost::shared_ptr<tqm_service::CPermMngApi> nextInstance;
    static std::vector<std::pair<std::string, bool>> instanceRequests;

private:
    void record(const std::string &op, std::vector<std::string> args = {});
};

#endif
