/*
 * Polls the identification result through the service API, once or until it settles, and hands
 * back the code and outputs of a poll as one value.
 */
#include "CIdentifyPoll.h"

#include "perm_mng_api/CPermMngApi.h"

#include <QElapsedTimer>
#include <QTest>

CIdentifyPoll CIdentifyPoll::once(tqm_service::CPermMngApi &service)
{
    CIdentifyPoll p;
    p.userName = p.tempPwd = p.devTag = p.image = "stale";
    std::string error = "stale";
    p.code = service.getBIdentifyResult(p.userName, p.tempPwd, p.devTag, p.image, error);
    p.error = QString::fromStdString(error);
    return p;
}

CIdentifyPoll CIdentifyPoll::final(tqm_service::CPermMngApi &service)
{
    CIdentifyPoll p;
    QElapsedTimer waited;
    waited.start();
    // On a timeout the last poll is returned as it is, its code still 2.
    while ((p = once(service)).code == 2 && waited.elapsed() < 30000)
        QTest::qWait(20);
    return p;
}
