#ifndef CSTOREIDENTIFYQUEUE_H
#define CSTOREIDENTIFYQUEUE_H

#include "CIdentifyQueue.h"

namespace tqm_service {
class CPermStore;
}

// The requests of station in the store, for a terminal whose id starts with
// idPrefix and is unique per run.
class CStoreIdentifyQueue : public CIdentifyQueue
{
public:
    CStoreIdentifyQueue(tqm_service::CPermStore &store, const QString &station, const QString &idPrefix);

    bool open() override;
    QString lastError() const override;
    bool claimNext(qint64 &id) override;
    bool state(qint64 id, bool &found, QString &state, qint64 &expiresAt) override;
    bool answer(qint64 id, tqm_service::SIdentifyAnswer &answer, bool &accepted) override;
    bool release(qint64 id) override;
    bool cleanUp(qint64 now) override;

private:
    tqm_service::CPermStore &m_store;
    const QString m_station;
    const QString m_terminal;
};

#endif
