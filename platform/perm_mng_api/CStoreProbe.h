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
// statement run past the bound answers again: a connection of its own tries
// one statement within the bound, again and again at a pace that slows from
// a tenth of a second to store_retry_ms, until one is answered. Meanwhile
// the store answers its calls at once, so an outage does not hold every
// poll of the panel for the bound. What the server may have committed of the
// statement cut off is set back to what the caller was told, by amends the
// probe runs before it reports the server answering.
class CStoreProbe
{
public:
    CStoreProbe(const CPermProfile &profile, const QString &connectionName);
    // Stops the probe; waits for the attempt under way, which is bounded.
    ~CStoreProbe();
    CStoreProbe(const CStoreProbe &) = delete;
    CStoreProbe &operator=(const CStoreProbe &) = delete;

    // True once the server answered and every amend ran.
    bool answered() const { return m_answered; }
    // A statement that sets the record straight after the cut-off: run on
    // the probe's connection once the server answers.
    void amend(const QString &sql, const QVariantList &values);

private:
    void run();
    bool attempt();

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
