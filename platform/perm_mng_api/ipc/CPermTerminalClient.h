#ifndef TQM_SERVICE_CPERMTERMINALCLIENT_H
#define TQM_SERVICE_CPERMTERMINALCLIENT_H

#include "CPermDaemonClient.h"
#include "perm_mng_service_export.h"

#include <QString>

#include <vector>

namespace tqm_service {

struct SFaceIdentity;
struct SIdentifyAnswer;

// A face terminal's side of the station's identification requests, through
// the permission daemon: the calls of CIdentifyRequests that a terminal
// makes, for the daemon's own station, as the terminal the daemon names
// after this process's account. Each returns false when the daemon did not
// answer or the store failed; lastError says which.
class PERM_MNG_SERVICE_EXPORT CPermTerminalClient
{
public:
    explicit CPermTerminalClient(const QString &profile);

    bool claimNext(qint64 &id);
    bool state(qint64 id, bool &found, QString &state, qint64 &expiresAt);
    // answer tells what was stored (a picture too large is stored as a
    // fault, code 3, with a text).
    bool answer(qint64 id, SIdentifyAnswer &answer, bool &accepted);
    bool release(qint64 id);
    // Whose faces probes (descriptors of model, at most
    // CPermOperation::kMaxFaceProbes) are, matched by the daemon against the
    // station's templates, for request id, which this process holds; one
    // identity per probe.
    bool matchFaces(qint64 id, const QString &model, const std::vector<std::vector<float>> &probes,
                    std::vector<SFaceIdentity> &identities);
    QString lastError() const { return m_lastError; }

private:
    bool exchange(CPermMessage &call, CPermMessage &answer);

    CPermDaemonClient m_client;
    QString m_lastError;
};

} // namespace tqm_service

#endif
