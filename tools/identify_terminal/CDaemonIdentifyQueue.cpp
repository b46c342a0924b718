/*
 * Passes the request calls on to one daemon client and returns its results unchanged. open() and
 * cleanUp() succeed without contacting the daemon, so a daemon that is away shows only in
 * claimNext(), state(), answer() or release(), with lastError() giving the client's text.
 */
#include "CDaemonIdentifyQueue.h"

CDaemonIdentifyQueue::CDaemonIdentifyQueue(const QString &profile)
    : m_client(profile)
{
}

// Every call connects again when it must: nothing to open first.
bool CDaemonIdentifyQueue::open()
{
    return true;
}

QString CDaemonIdentifyQueue::lastError() const
{
    return m_client.lastError();
}

bool CDaemonIdentifyQueue::claimNext(qint64 &id)
{
    return m_client.claimNext(id);
}

bool CDaemonIdentifyQueue::state(qint64 id, bool &found, QString &state, qint64 &expiresAt)
{
    return m_client.state(id, found, state, expiresAt);
}

bool CDaemonIdentifyQueue::answer(qint64 id, tqm_service::SIdentifyAnswer &answer, bool &accepted)
{
    return m_client.answer(id, answer, accepted);
}

bool CDaemonIdentifyQueue::release(qint64 id)
{
    return m_client.release(id);
}

bool CDaemonIdentifyQueue::cleanUp(qint64)
{
    return true;
}
