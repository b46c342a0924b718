/*
 * Drives identifications one after another inside the terminal's own loop: run() queues the first
 * start and then stays in the terminal, and the end of each cycle queues the next. The answer
 * handler notes the moment of the first face, which the signal handler measures from, so a cycle's
 * signal has to come after its answer. The first error is kept and stops the terminal.
 */
#include "CFacetermCycles.h"

#include "CIdentifyTerminal.h"

#include <QRandomGenerator>
#include <QTimer>

namespace {

double msSince(CFaceRecogniser::Clock::time_point then)
{
    return std::chrono::duration<double, std::milli>(CFaceRecogniser::Clock::now() - then).count();
}

} // namespace

CFacetermCycles::CFacetermCycles(CIdentifyTerminal &terminal, CFaceRecogniser &recogniser,
                                 std::function<bool()> start)
    : m_terminal(terminal)
    , m_recogniser(recogniser)
    , m_start(std::move(start))
{
    // Connected after the terminal's own connection: the answer is stored
    // when this runs.
    connect(&m_recogniser, &CIdentifyAnswerer::answered, this, &CFacetermCycles::answered);
}

bool CFacetermCycles::run(int cycles, QString *error)
{
    m_cycles = cycles;
    // With a panel the last cycle ends at its signal, after the terminal
    // stored the answer.
    if (!m_waitForSignal)
        m_terminal.setCount(cycles);
    // Queued, because the start belongs inside the loop that the next call runs.
    QTimer::singleShot(0, this, &CFacetermCycles::next);
    m_terminal.run();
    *error = m_error;
    // A terminal that stopped early without an error still fails here, as fewer times than cycles
    // were stored.
    return m_error.isEmpty() && int(m_toStoredMs.size()) == cycles;
}

void CFacetermCycles::next()
{
    if (!m_start())
        fail(QStringLiteral("no identification started"));
}

void CFacetermCycles::answered(const tqm_service::SIdentifyAnswer &answer)
{
    const CFaceRecogniser::SReport report = m_recogniser.lastReport();
    if (answer.code != 0 || !report.sawFace) {
        fail(QStringLiteral("an identification ended with code %1: %2").arg(answer.code).arg(answer.errorText));
        return;
    }
    m_firstFace = report.firstFace;
    m_toStoredMs.push_back(msSince(m_firstFace));
    if (!m_waitForSignal)
        QTimer::singleShot(0, this, &CFacetermCycles::next);
}

void CFacetermCycles::onResult(int code)
{
    if (code != 0) {
        fail(QStringLiteral("the panel's identification ended with code %1").arg(code));
        return;
    }
    m_toSignalMs.push_back(msSince(m_firstFace));
    if (int(m_toSignalMs.size()) >= m_cycles) {
        m_terminal.stop();
        return;
    }
    // bounded(500) gives 0 to 499 ms, so the interval must be above 0.
    QTimer::singleShot(QRandomGenerator::global()->bounded(m_pollIntervalMs), this, &CFacetermCycles::next);
}

void CFacetermCycles::fail(const QString &error)
{
    if (m_error.isEmpty())
        m_error = error;
    m_terminal.stop();
}
