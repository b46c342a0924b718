#ifndef TQM_SERVICE_CSTOREPROBE_H
#define TQM_SERVICE_CSTOREPROBE_H

#include "CPermProfile.h"

#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tqm_service {

// Finds out, off the calling thread, when a PostgreSQL server that let a
// statement run past the bound, or did not confirm a commit, takes commits
// again: a connection of its own commits a transaction that writes to the
// server's log (a logical message, which every role may write and no table
// keeps), so the probe waits, as a call's commit would, for a synchronous
// standby that is down. Each attempt may wait the longer of the bound and
// store_retry_ms, so that it is answered the moment the server or its
// standby is back; attempts that fail sooner come at a pace that slows from
// a tenth of a second to store_retry_ms. Meanwhile the store answers its
// calls at once, so an outage does not hold every poll of the panel for the
// bound. What the server may have committed of the statement cut off is set
// back to what the caller was told, by amends the probe commits the same way
// before it reports the server answering.
class CStoreProbe
{
public:
    CStoreProbe(const CPermProfile &profile, const QString &connectionName);
    // Stops the probe; waits for the attempt under way, which is bounded.
    ~CStoreProbe();
    CStoreProbe(const CStoreProbe &) = delete;
    CStoreProbe &operator=(const CStoreProbe &) = delete;

    // True once the server confirmed the probe's commit and every amend's.
    bool answered() const { return m_answered; }
    // A statement that sets the record straight after the cut-off: run on
    // the probe's connection once the server answers.
    void amend(const QString &sql, const QVariantList &values);

private:
    void run();
    // True when everything committed and was confirmed; waited tells
    // whether the attempt ran into its bound.
    bool attempt(bool &waited);

    const CPermProfile m_profile;
    const QString m_connection;
    std::atomic<bool> m_answered{false};
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    QVector<QPair<QString, QVariantList>> m_amends; // under m_mutex
    std::thread m_thread;
};

} // namespace tqm_service

#endif
