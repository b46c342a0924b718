/*
 * Makes a terminal's calls to the permission daemon. Each public method builds one message, sends
 * it through exchange and unpacks the answer by index, starting at 1. The order in which values
 * are added and read is the contract with the daemon, so it can change only on both sides
 * together. When exchange fails, it leaves the reason in m_lastError.
 */
#include "CPermTerminalClient.h"

#include "CFaceProbeBytes.h"
#include "CIdentifyRequests.h"
#include "CPermMessage.h"
#include "CPermOperation.h"
#include "SFaceIdentity.h"

namespace tqm_service {

CPermTerminalClient::CPermTerminalClient(const QString &profile)
    : m_client(profile)
{
}

bool CPermTerminalClient::exchange(CPermMessage &call, CPermMessage &answer)
{
    if (m_client.exchange(call, answer) == 0)
        return true;
    // An answer without values is taken to mean that nothing came back; one with values, that the
    // daemon replied but did not serve the call.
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
    // False also when index 1 holds no 64-bit value; id then keeps what it held.
    return exchange(call, answer) && answer.int64At(1, id);
}

bool CPermTerminalClient::state(qint64 id, bool &found, QString &state, qint64 &expiresAt)
{
    CPermMessage call(CPermOperation::RequestState, 0);
    call.addInt64(id);
    CPermMessage answer;
    qint32 present = 0;
    std::string text;
    // expiresAt is read last and the other results go through locals, so the caller's variables
    // change only when the whole answer was readable.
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
    // The size is passed along because a picture may contain zero bytes, at which a string built
    // from the pointer alone would end.
    call.addBytes(std::string(given.image.constData(), std::size_t(given.image.size())));
    call.addBytes(given.errorText.toStdString());
    CPermMessage answer;
    qint32 taken = 0;
    qint32 stored = 0;
    std::string error;
    if (!exchange(call, answer) || !answer.intAt(1, taken) || !answer.intAt(2, stored) || !answer.bytesAt(3, error))
        return false;
    accepted = taken != 0;
    // given is brought in line with what was stored: sent with code 0 and stored as 3, it takes
    // code 3 and the daemon's text and loses its picture. With equal codes it stays as sent.
    // accepted is reported separately.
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

bool CPermTerminalClient::matchFaces(qint64 id, const QString &model, const std::vector<std::vector<float>> &probes,
                                     std::vector<SFaceIdentity> &identities)
{
    // Cleared before any check, so a failed call leaves no identities of an earlier one.
    identities.clear();
    if (probes.empty() || probes.size() > std::size_t(CPermOperation::kMaxFaceProbes)) {
        m_lastError = QStringLiteral("1 to %1 faces are matched at a time").arg(CPermOperation::kMaxFaceProbes);
        return false;
    }
    CPermMessage call(CPermOperation::MatchFaces, 0);
    call.addInt64(id);
    call.addBytes(model.toStdString());
    call.addInt(qint32(probes.size()));
    for (const std::vector<float> &probe : probes)
        call.addBytes(CFaceProbeBytes::encode(probe));
    CPermMessage answer;
    if (!exchange(call, answer))
        return false;
    // One leading value and five per probe: 3 probes need 16. With the count settled, i + 4 stays
    // within the answer in the loop below, where i runs 1, 6, 11.
    if (answer.count() != 1 + 5 * int(probes.size())) {
        m_lastError = QStringLiteral("the permission daemon's answer to a face match is malformed");
        return false;
    }
    for (int i = 1; i < answer.count(); i += 5) {
        SFaceIdentity identity;
        std::string login;
        std::string display;
        qint32 millionths = 0;
        if (!answer.intAt(i, identity.verdict) || !answer.int64At(i + 1, identity.userId)
            || !answer.bytesAt(i + 2, login) || !answer.bytesAt(i + 3, display) || !answer.intAt(i + 4, millionths)) {
            // The caller gets an identity for every probe or none, not the part read before the
            // fault.
            identities.clear();
            m_lastError = QStringLiteral("the permission daemon's answer to a face match is malformed");
            return false;
        }
        identity.loginName = QString::fromStdString(login);
        identity.displayName = QString::fromStdString(display);
        // Messages carry no fractions, so the distance travels as whole millionths: 412345 becomes
        // 0.412345.
        identity.distance = millionths / 1e6;
        identities.push_back(identity);
    }
    return true;
}

} // namespace tqm_service
