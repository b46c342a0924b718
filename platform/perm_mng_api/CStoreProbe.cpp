/*
 * Runs a thread that tries to commit on its own connection until the server confirms it. run()
 * paces the attempts; attempt() makes one, opening and removing the connection each time. The
 * mutex guards the stop flag and the queue of amends, which callers fill and the thread drains.
 */
#include "CStoreProbe.h"

#include "CLibpq.h"
#include "CPgConnectOptions.h"
#include "CStatementWatchdog.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>

namespace tqm_service {

namespace {

constexpr int kFirstPauseMs = 100;
// Never a busy loop, also with store_retry_ms 0.
constexpr int kLeastPauseMs = 10;

} // namespace

CStoreProbe::CStoreProbe(const CPermProfile &profile, const QString &connectionName)
    : m_profile(profile)
    , m_connection(connectionName)
{
    // Started in the body, once every member is constructed, because run() uses them at once.
    m_thread = std::thread([this] { run(); });
}

CStoreProbe::~CStoreProbe()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
}

void CStoreProbe::amend(const QString &sql, const QVariantList &values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_amends.append({sql, values});
}

void CStoreProbe::run()
{
    // Lies between 10 and 100 ms: storeRetryMs 0 gives 10, 50 gives 50 and 5000 gives 100.
    const int firstPauseMs = std::max(kLeastPauseMs, std::min(kFirstPauseMs, m_profile.storeRetryMs));
    int pauseMs = firstPauseMs;
    for (;;) {
        bool waited = false;
        const bool answered = attempt(waited);
        std::unique_lock<std::mutex> lock(m_mutex);
        // An amend that came during the attempt runs before the answer.
        if (answered && m_amends.isEmpty()) {
            m_answered = true;
            return;
        }
        if (answered)
            continue;
        // An attempt that waited out its bound paced itself.
        if (waited)
            pauseMs = firstPauseMs;
        if (m_stopped.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_stop; }))
            return;
        // Doubles up to storeRetryMs: with 1000 the pauses run 100, 200, 400, 800, 1000.
        if (!waited)
            pauseMs = std::max(kLeastPauseMs, std::min(pauseMs * 2, m_profile.storeRetryMs));
    }
}

bool CStoreProbe::attempt(bool &waited)
{
    bool answered = false;
    // Outlives the connection, which reports into it.
    SServerWarnings warnings;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        CPgConnectOptions::apply(db, m_profile);
        if (db.open() && CLibpq::watchWarnings(db, &warnings)) {
            // One ticket bounds the probe's statement and all amends of this attempt together;
            // with ticket 0 the attempt cannot count as answered.
            const quint64 ticket =
                CLibpq::armWatchdog(db, std::max(m_profile.storeTimeoutMs, m_profile.storeRetryMs));
            QSqlQuery q(db);
            // A warning counts as no confirmation, even when exec() succeeded.
            answered = q.exec(QStringLiteral("SELECT pg_logical_emit_message(true, 'perm-store-probe', '')"))
                && warnings.count == 0;
            q.finish();
            while (answered) {
                QPair<QString, QVariantList> next;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_amends.isEmpty())
                        break;
                    // Copied but left in the queue: the lock is free while the statement runs, and
                    // an amend that fails is still first at the next attempt.
                    next = m_amends.first();
                }
                QSqlQuery amending(db);
                answered = amending.prepare(next.first);
                for (int i = 0; answered && i < next.second.size(); ++i)
                    amending.bindValue(i, next.second.at(i));
                // An amend committed on the primary alone runs again.
                answered = answered && amending.exec() && warnings.count == 0;
                std::lock_guard<std::mutex> lock(m_mutex);
                // amend() only appends, so the first entry is still the one just run.
                if (answered)
                    m_amends.removeFirst();
            }
            waited = ticket && CStatementWatchdog::instance().disarm(ticket);
            answered = answered && ticket && !waited;
        }
    }
    // Qt wants every handle and query of a connection gone before its removal, hence the scope
    // above.
    QSqlDatabase::removeDatabase(m_connection);
    return answered;
}

} // namespace tqm_service
