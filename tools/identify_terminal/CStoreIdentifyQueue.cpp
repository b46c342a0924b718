/*
 * Runs each request call directly on the store through a short-lived CIdentifyRequests, adding the
 * station, the terminal's id or the present time where the call needs them. The id is made once in
 * the constructor, so answer() and release() name the same terminal as the claimNext() before
 * them.
 */
#include "CStoreIdentifyQueue.h"

#include "CIdentifyRequests.h"
#include "CPermStore.h"
#include "CStoreCleanup.h"

#include <QDateTime>
#include <QUuid>

using tqm_service::CIdentifyRequests;

// The id is the prefix, a dash and a UUID as 32 hex digits without braces or dashes.
CStoreIdentifyQueue::CStoreIdentifyQueue(tqm_service::CPermStore &store, const QString &station,
                                         const QString &idPrefix)
    : m_store(store)
    , m_station(station)
    // Unique among all terminals, so that a claim is known as this one's.
    , m_terminal(idPrefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128))
{
}

bool CStoreIdentifyQueue::open()
{
    return m_store.open();
}

QString CStoreIdentifyQueue::lastError() const
{
    return m_store.lastError();
}

bool CStoreIdentifyQueue::claimNext(qint64 &id)
{
    return CIdentifyRequests(m_store).claimNext(m_station, m_terminal, QDateTime::currentSecsSinceEpoch(), id);
}

bool CStoreIdentifyQueue::state(qint64 id, bool &found, QString &state, qint64 &expiresAt)
{
    return CIdentifyRequests(m_store).state(id, found, state, expiresAt);
}

bool CStoreIdentifyQueue::answer(qint64 id, tqm_service::SIdentifyAnswer &answer, bool &accepted)
{
    return CIdentifyRequests(m_store).answer(id, m_terminal, QDateTime::currentSecsSinceEpoch(), answer, accepted);
}

bool CStoreIdentifyQueue::release(qint64 id)
{
    return CIdentifyRequests(m_store).release(id, m_terminal);
}

bool CStoreIdentifyQueue::cleanUp(qint64 now)
{
    tqm_service::CStoreCleanup::SRemoved removed;
    // What was removed is not passed on, only whether the run succeeded.
    return tqm_service::CStoreCleanup(m_store).run(now, removed);
}
