/*
 * Drives identifications one after another in a nested event loop and stamps the terminal's answer
 * line, the panel's result signal and the ticks of its poll timer on one clock, so that the times
 * can be subtracted from each other. A cycle closes when its answer and its result have both
 * arrived, in either order, and that queues the next. run() blocks until the wanted number is
 * reached or fail() ends the loop; it works out the floors only afterwards, from the stored ticks.
 */
#include "CFaceCycles.h"

#include "CPanelHost.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace {

// A cycle waits for the terminal's delay and one poll at most.
const int kCycleBudgetMs = 3000;

} // namespace

CFaceCycles::CFaceCycles(int cycles)
    : m_cycles(cycles)
{
    m_clock.start();
    connect(&m_terminal, &QProcess::readyReadStandardOutput, this, &CFaceCycles::onTerminalOutput);
}

bool CFaceCycles::run(CPanelHost *host, const QString &terminal, const QStringList &args, QString *error)
{
    m_host = host;
    m_poll = host->panel()->findChild<QTimer *>();
    if (!m_poll) {
        *error = QStringLiteral("the panel has no poll timer");
        return false;
    }
    m_poll->installEventFilter(this);
    connect(m_host->panel(), SIGNAL(BIdentifyResult(int, QString, QString, QString, QVariantList, QString)),
            this, SLOT(onResult(int)));
    m_terminal.start(terminal, args);
    if (!m_terminal.waitForStarted()) {
        *error = m_terminal.errorString();
        return false;
    }
    // One limit for the whole run, not for each cycle: 200 cycles may take 600 s together.
    QTimer::singleShot(m_cycles * kCycleBudgetMs, this, [this] { fail(QStringLiteral("the cycles took too long")); });
    // Queued so that it runs inside m_loop: startCycle() can call fail(), and a quit() before
    // exec() would be lost.
    QTimer::singleShot(0, this, &CFaceCycles::startCycle);
    m_loop.exec();
    m_terminal.terminate();
    if (!m_terminal.waitForFinished(5000))
        m_terminal.kill();

    // Each answer's floor: the first poll tick after it.
    for (qint64 answered : m_answersNs) {
        // The ticks were stored in clock order, so a binary search works. With ticks at 500 and
        // 1000 ms, an answer at 620 ms finds 1000 and gives a floor of 380 ms.
        const auto next = std::upper_bound(m_ticksNs.begin(), m_ticksNs.end(), answered);
        if (next != m_ticksNs.end())
            m_floorMs.push_back((*next - answered) / 1e6);
    }
    *error = m_error;
    return m_error.isEmpty();
}

const std::vector<double> &CFaceCycles::latenciesMs() const
{
    return m_latenciesMs;
}

const std::vector<double> &CFaceCycles::floorMs() const
{
    return m_floorMs;
}

void CFaceCycles::startCycle()
{
    // -1 means not seen yet. Both are cleared before the panel starts, so that nothing arriving
    // during the call is wiped.
    m_answeredNs = -1;
    m_resultNs = -1;
    if (!m_host->startIdentify())
        fail(QStringLiteral("the panel started no identification"));
}

void CFaceCycles::onResult(int code)
{
    m_resultNs = m_clock.nsecsElapsed();
    if (code != 0) {
        fail(QStringLiteral("an identification ended with code %1").arg(code));
        return;
    }
    completeCycle();
}

void CFaceCycles::onTerminalOutput()
{
    // One signal can bring several lines or part of one; an unfinished line stays buffered until
    // its end arrives.
    while (m_terminal.canReadLine()) {
        const QString line = QString::fromUtf8(m_terminal.readLine());
        if (line.contains(QLatin1String(": identified "))) {
            m_answeredNs = m_clock.nsecsElapsed();
            completeCycle();
        }
    }
}

bool CFaceCycles::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_poll && event->type() == QEvent::Timer)
        m_ticksNs.push_back(m_clock.nsecsElapsed());
    // Returning true would swallow the timer's event and stop the panel's polling.
    return false;
}

// A cycle is complete once both the answer and the result are seen; the
// line can come second when a tick falls between storing and printing.
void CFaceCycles::completeCycle()
{
    if (m_answeredNs < 0 || m_resultNs < 0)
        return;
    m_answersNs.push_back(m_answeredNs);
    m_latenciesMs.push_back((m_resultNs - m_answeredNs) / 1e6);
    if (static_cast<int>(m_latenciesMs.size()) >= m_cycles) {
        m_loop.quit();
        return;
    }
    // Not from inside the emission: the panel is still in its tick.
    QTimer::singleShot(0, this, &CFaceCycles::startCycle);
}

void CFaceCycles::fail(const QString &error)
{
    // The first error is kept, since a later one may only follow from it.
    if (m_error.isEmpty())
        m_error = error;
    m_loop.quit();
}
