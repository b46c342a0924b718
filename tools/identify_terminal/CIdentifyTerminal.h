#ifndef CIDENTIFYTERMINAL_H
#define CIDENTIFYTERMINAL_H

#include "CIdentifyRequests.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class CIdentifyAnswerer;
class CIdentifyQueue;
class QEventLoop;
class QTextStream;

namespace tqm_service {
class CPermStore;
}

// A face terminal's service loop: claims this station's identification
// requests one at a time (in the store, or through the permission daemon), has its answerer work out each answer
// and stores it. While the answerer works the terminal watches the request,
// so that one the station cancels or gives up on (its time ran out) is
// dropped at once; one it holds when told to stop (SIGINT, SIGTERM) goes
// back to the queue for another terminal. Prints one line per request it
// claimed; never a password, since a terminal never sees one.
class CIdentifyTerminal : public QObject
{
    Q_OBJECT

public:
    // name introduces the terminal on standard error ("permctl terminal");
    // idPrefix starts its id in the store, which is unique per run.
    CIdentifyTerminal(tqm_service::CPermStore &store, const QString &station, CIdentifyAnswerer &answerer,
                      const QString &name, const QString &idPrefix, QTextStream &out, QTextStream &err);
    // The requests of queue, which says who this terminal is.
    CIdentifyTerminal(CIdentifyQueue &queue, const QString &station, CIdentifyAnswerer &answerer,
                      const QString &name, QTextStream &out, QTextStream &err);
    ~CIdentifyTerminal() override;

    // 0: no limit.
    void setCount(int count) { m_count = count; }
    void setIntervalMs(int ms) { m_timer.setInterval(ms); }

    // Serves until the count is reached, the answerer is exhausted or a stop
    // is requested; the exit code, 0. A store that goes away is reported
    // once and waited for.
    int run();
    // Ends run() at once, as a stop signal does.
    void stop();

private:
    CIdentifyTerminal(std::unique_ptr<CIdentifyQueue> queue, const QString &station, CIdentifyAnswerer &answerer,
                      const QString &name, QTextStream &out, QTextStream &err);
    void tick();
    void watch();
    void answered(const tqm_service::SIdentifyAnswer &answer);
    void deliver();
    void ended(const QString &what);
    void finished();
    void storeFailed();
    void cleanUp();
    void line(const QString &text);

    std::unique_ptr<CIdentifyQueue> m_ownQueue;
    CIdentifyQueue &m_queue;
    const QString m_station;
    CIdentifyAnswerer &m_answerer;
    const QString m_name;
    QTextStream &m_out;
    QTextStream &m_err;
    QTimer m_timer;
    int m_count = 0;
    int m_claimed = 0;
    qint64 m_request = 0;
    bool m_begun = false;
    // An answer the store has not taken yet (it was away); tried again on
    // each tick until the request ends.
    bool m_pending = false;
    tqm_service::SIdentifyAnswer m_answer;
    bool m_storeDown = false;
    QElapsedTimer m_lastCleanUp;
    bool m_done = false;
    QEventLoop *m_loop = nullptr;
};

#endif
