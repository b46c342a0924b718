#ifndef CDAEMONIDENTIFYQUEUE_H
#define CDAEMONIDENTIFYQUEUE_H

#include "CIdentifyQueue.h"
#include "CPermTerminalClient.h"

// The requests of the daemon's station, through the permission daemon of
// profile; the daemon names the terminal after this process's account.
class CDaemonIdentifyQueue : public CIdentifyQueue
{
public:
    explicit CDaemonIdentifyQueue(const QString &profile);

    bool open() override;
    QString lastError() const override;
    bool claimNext(qint64 &id) override;
    bool state(qint64 id, bool &found, QString &state, qint64 &expiresAt) override;
    bool answer(qint64 id, tqm_service::SIdentifyAnswer &answer, bool &accepted) override;
    bool release(qint64 id) override;
    // The daemon cleans its store up itself.
    bool cleanUp(qint64 now) override;

private:
    tqm_service::CPermTerminalClient m_client;
};

#endif
