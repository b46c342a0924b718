#include "CPermCallHandler.h"

#include "CPermMessage.h"
#include "CPermMngService.h"
#include "CPermOperation.h"

#include <sodium.h>

namespace tqm_service {

namespace {

void wipe(std::string &s)
{
    if (!s.empty())
        sodium_memzero(&s[0], s.size());
}

} // namespace

CPermCallHandler::CPermCallHandler(CPermMngService &service)
    : m_service(service)
{
}

void CPermCallHandler::handle(const SPermCaller &caller, const CPermMessage &call, CPermMessage &answer)
{
    answer = CPermMessage(call.operation(), call.call());
    int code = -1;
    std::string name;
    std::string password;
    switch (call.operation()) {
    case CPermOperation::Init:
        code = m_service.init();
        break;
    case CPermOperation::UserLogin: {
        qint32 group = 0;
        qint32 expire = 0;
        qint32 verifyOnly = 0;
        std::string note;
        if (call.count() == 6 && call.bytesAt(0, name) && call.bytesAt(1, password) && call.intAt(2, group)
            && call.intAt(3, expire) && call.bytesAt(4, note) && call.intAt(5, verifyOnly))
            code = m_service.userLogin(caller, name, password, group, expire, note, verifyOnly != 0);
        break;
    }
    case CPermOperation::CheckPassword:
        if (call.count() == 2 && call.bytesAt(0, name) && call.bytesAt(1, password))
            code = m_service.checkUserPwd(caller, name, password);
        break;
    case CPermOperation::UserGroups: {
        std::vector<SUsergIdName> groups;
        if (call.count() == 1 && call.bytesAt(0, name))
            code = m_service.getUserGroups(name, groups);
        answer.addInt(code);
        for (const SUsergIdName &group : groups) {
            answer.addInt(group.usergId);
            answer.addBytes(group.usergName);
        }
        return;
    }
    case CPermOperation::StartIdentify:
        code = m_service.startBIdentify(caller);
        break;
    case CPermOperation::IdentifyResult: {
        std::string user;
        std::string oneTime;
        std::string device;
        std::string picture;
        std::string error;
        code = m_service.getBIdentifyResult(caller, user, oneTime, device, picture, error);
        answer.addInt(code);
        answer.addBytes(user);
        answer.addBytes(oneTime);
        answer.addBytes(device);
        answer.addBytes(picture);
        answer.addBytes(error);
        wipe(oneTime);
        return;
    }
    case CPermOperation::CancelIdentify:
        code = m_service.cancelBIdentify(caller);
        break;
    default:
        break;
    }
    wipe(password);
    answer.addInt(code);
}

} // namespace tqm_service
