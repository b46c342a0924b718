/*
 * Deletes outdated rows of three kinds in one transaction and counts them. Each step runs only if
 * the one before succeeded.
 */
#include "CStoreCleanup.h"

#include "CFaceChanges.h"
#include "CIdentifyRequests.h"
#include "CPermStore.h"

namespace tqm_service {

CStoreCleanup::CStoreCleanup(CPermStore &store)
    : m_store(store)
{
}

bool CStoreCleanup::run(qint64 now, SRemoved &removed)
{
    removed = SRemoved();
    // The comparisons are strict: with now 1000 this is 940, so a password that expired at 939
    // goes and one that expired at 940 stays for a later run.
    const qint64 settled = now - kSettleSeconds;
    return m_store.transact([&] {
        // The requests first: they refer to the one-time passwords.
        return m_store.run(QStringLiteral("DELETE FROM identify_requests WHERE expires_at < ?"
                                          " OR (state IN (?, ?) AND finished_at < ?)"),
                           {settled, QString::fromLatin1(CIdentifyRequests::kDelivered),
                            QString::fromLatin1(CIdentifyRequests::kCancelled), settled},
                           &removed.requests)
            && m_store.run(QStringLiteral("DELETE FROM one_time_passwords WHERE expires_at < ?"), {settled},
                           &removed.passwords)
            && CFaceChanges(m_store).prune(now - CFaceChanges::kKeepSeconds, removed.faceChanges);
    });
}

} // namespace tqm_service
