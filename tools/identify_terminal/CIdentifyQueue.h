#ifndef CIDENTIFYQUEUE_H
#define CIDENTIFYQUEUE_H

#include <QString>

namespace tqm_service {
struct SIdentifyAnswer;
}

// Where a face terminal finds its station's identification requests: in
// the store itself (CStoreIdentifyQueue) or through the permission daemon
// (CDaemonIdentifyQueue). The calls are those of CIdentifyRequests for one
// terminal; each returns false when the requests could not be reached,
// lastError saying why.
class CIdentifyQueue
{
public:
    virtual ~CIdentifyQueue();

    virtual bool open() = 0;
    virtual QString lastError() const = 0;
    // id 0: none queued.
    virtual bool claimNext(qint64 &id) = 0;
    virtual bool state(qint64 id, bool &found, QString &state, qint64 &expiresAt) = 0;
    virtual bool answer(qint64 id, tqm_service::SIdentifyAnswer &answer, bool &accepted) = 0;
    virtual bool release(qint64 id) = 0;
    // Removes what every station left behind (answered, cancelled and
    // expired requests, spent one-time passwords), as of now (seconds).
    virtual bool cleanUp(qint64 now) = 0;
};

#endif
