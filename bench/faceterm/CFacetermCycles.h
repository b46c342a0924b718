#ifndef CFACETERMCYCLES_H
#define CFACETERMCYCLES_H

#include "CFaceRecogniser.h"

#include <QObject>

#include <functional>
#include <vector>

class CIdentifyTerminal;

// Identification cycles back to back through a face terminal in this
// process (the terminal loop on this thread, the recogniser's frames on its
// worker), each started by start() once the last one ended. For each cycle
// the time from the first frame that showed a face to the answer stored
// (the recogniser's answer reaches this object after the terminal stored
// it), and, when a panel ends the cycles, to its result signal.
class CFacetermCycles : public QObject
{
    Q_OBJECT

public:
    CFacetermCycles(CIdentifyTerminal &terminal, CFaceRecogniser &recogniser, std::function<bool()> start);

    // Runs cycles; false with error set when one ends otherwise than with
    // an identified user.
    bool run(int cycles, QString *error);
    // For a panel's BIdentifyResult: a cycle ends with the signal rather
    // than with the stored answer, and the next starts a random time up to
    // one poll interval later, so that faces come at any moment of the
    // panel's poll as a person's do, not always just after a tick.
    void endWithSignal(int pollIntervalMs)
    {
        m_waitForSignal = true;
        m_pollIntervalMs = pollIntervalMs;
    }

    const std::vector<double> &toStoredMs() const { return m_toStoredMs; }
    const std::vector<double> &toSignalMs() const { return m_toSignalMs; }

public slots:
    void onResult(int code);

private:
    void answered(const tqm_service::SIdentifyAnswer &answer);
    void next();
    void fail(const QString &error);

    CIdentifyTerminal &m_terminal;
    CFaceRecogniser &m_recogniser;
    std::function<bool()> m_start;
    bool m_waitForSignal = false;
    int m_pollIntervalMs = 0;
    int m_cycles = 0;
    CFaceRecogniser::Clock::time_point m_firstFace;
    QString m_error;
    std::vector<double> m_toStoredMs;
    std::vector<double> m_toSignalMs;
};

#endif
