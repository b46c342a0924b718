#ifndef CFACECYCLES_H
#define CFACECYCLES_H

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <vector>

class CPanelHost;

// Runs identification cycles back to back in a running event loop, served
// by a face terminal process, and keeps for each cycle the time from the
// terminal's answer (its output line, written right after it stored the
// answer) to the panel's BIdentifyResult. Beside it, the floor that the poll
// interval sets: the time from the same answer to the start of the panel's
// next poll tick, seen by an event filter on its timer before the tick runs.
class CFaceCycles : public QObject
{
    Q_OBJECT

public:
    explicit CFaceCycles(int cycles);

    // Starts the terminal and runs the cycles on host's panel; false with
    // error set when a cycle ends otherwise than identified, or it all takes
    // too long.
    bool run(CPanelHost *host, const QString &terminal, const QStringList &args, QString *error);

    const std::vector<double> &latenciesMs() const;
    const std::vector<double> &floorMs() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void startCycle();
    void onResult(int code);
    void onTerminalOutput();

private:
    void completeCycle();
    void fail(const QString &error);

    CPanelHost *m_host = nullptr;
    int m_cycles;
    QElapsedTimer m_clock;
    QTimer *m_poll = nullptr;
    QProcess m_terminal;
    QEventLoop m_loop;
    QString m_error;
    qint64 m_answeredNs = -1;
    qint64 m_resultNs = -1;
    std::vector<qint64> m_ticksNs;
    std::vector<qint64> m_answersNs;
    std::vector<double> m_latenciesMs;
    std::vector<double> m_floorMs;
};

#endif
