#ifndef CIDENTIFYPOLL_H
#define CIDENTIFYPOLL_H

#include <QString>

#include <string>

namespace tqm_service {
class CPermMngApi;
}

// One getBIdentifyResult call as the panel makes it, and what it gave.
class CIdentifyPoll
{
public:
    // One poll. The outputs start filled, to see that every one is set anew.
    static CIdentifyPoll once(tqm_service::CPermMngApi &service);
    // Polls as the panel does, at a shorter interval, until the
    // identification ends (a code other than 2) or 30 s have passed.
    static CIdentifyPoll final(tqm_service::CPermMngApi &service);

    int code = 0;
    std::string userName;
    std::string tempPwd;
    std::string devTag;
    std::string image;
    QString error;
};

#endif
