#ifndef CFACETERMINAL_H
#define CFACETERMINAL_H

#include "CIdentifyAnswerer.h"
#include "CIdentifyTerminal.h"

#include <QTimer>
#include <QVector>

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

// A face terminal simulator: serves this station's identification requests
// as any terminal does (CIdentifyTerminal), answering each with the next of
// its answers (the last one again when they run out, or it stops after the
// last with stopAfterLast), that answer's delay after the claim.
class CFaceTerminal : public CIdentifyAnswerer
{
    Q_OBJECT

public:
    CFaceTerminal(tqm_service::CPermStore &store, const QString &station, QVector<STerminalAnswer> answers,
                  QTextStream &out, QTextStream &err);
    // The requests of queue (the permission daemon's).
    CFaceTerminal(CIdentifyQueue &queue, const QString &station, QVector<STerminalAnswer> answers, QTextStream &out,
                  QTextStream &err);

    // 0: no limit.
    void setCount(int count) { m_terminal.setCount(count); }
    void setStopAfterLast(bool stop) { m_stopAfterLast = stop; }
    void setIntervalMs(int ms) { m_terminal.setIntervalMs(ms); }

    // Serves until the count is reached or a stop is requested; the exit
    // code, 0.
    int run() { return m_terminal.run(); }

    void begin(qint64 request, qint64 expiresAt) override;
    void abort() override;
    bool exhausted() const override;

private:
    void start();

    const QVector<STerminalAnswer> m_answers;
    bool m_stopAfterLast = false;
    int m_begun = 0;
    QTimer m_delay;
    CIdentifyTerminal m_terminal;
};

#endif
