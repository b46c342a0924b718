#ifndef CFACETERMINAL_H
#define CFACETERMINAL_H

#include "CIdentifyRequests.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class QEventLoop;
class QTextStream;

namespace tqm_service {
class CPermStore;
}

// One answer the simulated terminal gives, after a delay.
struct STerminalAnswer
{
    tqm_service::SIdentifyAnswer answer;
    int delayMs = 0;
};

// A face terminal simulator: claims this station's identification requests
// in the store and answers each with the next of its answers (the last one
// again when they run out, or it stops after the last with stopAfterLast),
// after that answer's delay. While it waits it watches the request, so a
// request that the station cancels or gives up on is dropped at once.
// Prints one line per request it claimed.
class CFaceTerminal : public QObject
{
    Q_OBJECT

public:
    CFaceTerminal(tqm_service::CPermStore &store, const QString &station, QVector<STerminalAnswer> answers,
                  QTextStream &out, QTextStream &err);

    // 0: no limit.
    void setCount(int count) { m_count = count; }
    void setStopAfterLast(bool stop) { m_stopAfterLast = stop; }
    void setIntervalMs(int ms) { m_timer.setInterval(ms); }

    // Serves until the count is reached or a stop is requested; the exit
    // code, 0. A store that goes away is reported once and waited for.
    int run();

private:
    void tick();
    bool serve();
    void stop();
    void ended(const QString &what);
    void storeFailed();
    void line(const QString &text);

    tqm_service::CPermStore &m_store;
    const QString m_station;
    const QString m_terminal;
    const QVector<STerminalAnswer> m_answers;
    QTextStream &m_out;
    QTextStream &m_err;
    QTimer m_timer;
    QElapsedTimer m_waiting;
    int m_count = 0;
    bool m_stopAfterLast = false;
    int m_claimed = 0;
    qint64 m_request = 0;
    bool m_storeDown = false;
    bool m_done = false;
    QEventLoop *m_loop = nullptr;
};

#endif
