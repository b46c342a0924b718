#include "CPermTerminalClient.h"

#include "CIdentifyRequests.h"
#include "CPermMessage.h"
#include "CPermOperation.h"

namespace tqm_service {

CPermTerminalClient::CPermTerminalClient(const QString &profile)
    : m_client(profile)
{
}

bool CPermTerminalClient::exchange(CPermMessage &call, CPermMessage &answer)
{
    if (m_client.exchange(call, answer) == 0)
        return true;
    m_lastError = answer.count() == 0
        ? QStringLiteral("the permission daemon did not answer (not running, or this account is in no role group)")
        : QStringLiteral("the permission daemon could not serve the call (the store is not available, or this "
                         "account is not in the terminal group)");
    return false;
}

bool CPermTerminalClient::claimNext(qint64 &id)
{
    CPermMessage call(CPermOperation::ClaimRequest, 0);
    CPermMessage answer;
    return exchange(call, answer) && answer.int64At(1, id);
}

bool CPermTerminalClient::state(qint64 id, bool &found, QString &state, qint64 &expiresAt)
{
    CPermMessage call(CPermOperation::RequestState, 0);
    call.addInt64(id);
    CPermMessage answer;
    qint32 present = 0;
    std::string text;
    if (!exchange(call, answer) || !answer.intAt(1, present) || !answer.bytesAt(2, text)
        || !answer.int64At(3, expiresAt))
        return false;
    found = present != 0;
    state = QString::fromStdString(text);
    return true;
}

bool CPermTerminalClient::answer(qint64 id, SIdentifyAnswer &given, bool &accepted)
{
    CPermMessage call(CPermOperation::AnswerRequest, 0);
    call.addInt64(id);
    call.addInt(given.code);
    call.addBytes(given.userName.toStdString());
    call.addBytes(given.deviceTag.toStdString());
    call.addBytes(std::string(given.image.constData(), std::size_t(given.image.size())));
    call.addBytes(given.errorText.toStdString());
    CPermMessage answer;
    qint32 taken = 0;
    qint32 stored = 0;
    std::string error;
    if (!exchange(call, answer) || !answer.intAt(1, taken) || !answer.intAt(2, stored) || !answer.bytesAt(3, error))
        return false;
    accepted = taken != 0;
    if (stored != given.code) {
        given.code = stored;
        given.errorText = QString::fromStdString(error);
        given.image.clear();
    }
    return true;
}

bool CPermTerminalClient::release(qint64 id)
{
    CPermMessage call(CPermOperation::ReleaseRequest, 0);
    call.addInt64(id);
    CPermMessage answer;
    return exchange(call, answer);
}

} // namespace tqm_service
