#include "CFaceTerminal.h"

#include "CPermStore.h"
#include "CStopSignal.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTextStream>
#include <QUuid>

using tqm_service::CIdentifyRequests;
using tqm_service::SIdentifyAnswer;

namespace {

// Texts come from the command line or a script; one request stays one line.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

CFaceTerminal::CFaceTerminal(tqm_service::CPermStore &store, const QString &station,
                             QVector<STerminalAnswer> answers, QTextStream &out, QTextStream &err)
    : m_store(store)
    , m_station(station)
    // Unique among all terminals, so that a claim is known as this one's.
    , m_terminal(QStringLiteral("sim-") + QUuid::createUuid().toString(QUuid::Id128))
    , m_answers(std::move(answers))
    , m_out(out)
    , m_err(err)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &CFaceTerminal::tick);
}

int CFaceTerminal::run()
{
    CStopSignal::install();
    // Said once the stop handler is in place, so a stop from now on is clean.
    m_err << "permctl terminal: serving the face identification requests of station " << m_station << '\n';
    m_err.flush();
    QEventLoop loop;
    m_timer.start();
    m_loop = &loop;
    tick(); // the first look at once, not after one interval
    if (!m_done)
        loop.exec();
    m_timer.stop();
    m_loop = nullptr;
    if (m_request) {
        // Stopped while serving: another terminal may still answer in time.
        if (CIdentifyRequests(m_store).release(m_request, m_terminal))
            line(QStringLiteral("request %1: handed back unanswered").arg(m_request));
        m_request = 0;
    }
    return 0;
}

void CFaceTerminal::stop()
{
    m_done = true;
    if (m_loop)
        m_loop->exit(0);
}

void CFaceTerminal::line(const QString &text)
{
    m_out << text << '\n';
    m_out.flush();
}

void CFaceTerminal::storeFailed()
{
    // Said once per outage; the terminal goes on polling until the store is back.
    if (!m_storeDown)
        m_err << "permctl terminal: store: " << m_store.lastError() << '\n';
    m_err.flush();
    m_storeDown = true;
}

void CFaceTerminal::tick()
{
    if (m_done)
        return;
    if (CStopSignal::requested()) {
        stop();
        return;
    }
    if (!m_store.open()) {
        storeFailed();
        return;
    }
    if (m_request == 0) {
        if (!CIdentifyRequests(m_store).claimNext(m_station, m_terminal, QDateTime::currentSecsSinceEpoch(),
                                                  m_request)) {
            storeFailed();
            return;
        }
        m_storeDown = false;
        if (m_request == 0)
            return;
        ++m_claimed;
        m_waiting.start();
    }
    if (serve() && ((m_count > 0 && m_claimed >= m_count)
                    || (m_stopAfterLast && m_claimed >= m_answers.size())))
        stop();
}

// True when the current request is over: answered, or ended by the station.
bool CFaceTerminal::serve()
{
    CIdentifyRequests requests(m_store);
    bool found = false;
    QString state;
    qint64 expiresAt = 0;
    if (!requests.state(m_request, found, state, expiresAt)) {
        storeFailed();
        return false;
    }
    if (state != QLatin1String(CIdentifyRequests::kClaimed)) {
        ended(state == QLatin1String(CIdentifyRequests::kCancelled) ? QStringLiteral("cancelled")
                                                                     : QStringLiteral("timed out"));
        return true;
    }
    const STerminalAnswer &planned = m_answers.at(qMin(m_claimed, m_answers.size()) - 1);
    if (m_waiting.elapsed() < planned.delayMs)
        return false;
    SIdentifyAnswer answer = planned.answer;
    bool accepted = false;
    if (!requests.answer(m_request, m_terminal, QDateTime::currentSecsSinceEpoch(), answer, accepted)) {
        storeFailed();
        return false;
    }
    if (!accepted) {
        ended(QStringLiteral("ended"));
        return true;
    }
    switch (answer.code) {
    case 0:
        // One arg() for all, so that a % in a name is not taken for a marker.
        line(QStringLiteral("request %1: identified %2, device %3, %4 picture bytes")
                 .arg(QString::number(m_request), oneLine(answer.userName), oneLine(answer.deviceTag),
                      QString::number(answer.image.size())));
        break;
    case 1:
        line(QStringLiteral("request %1: no match: %2").arg(m_request).arg(oneLine(answer.errorText)));
        break;
    default:
        line(QStringLiteral("request %1: fault: %2").arg(m_request).arg(oneLine(answer.errorText)));
        break;
    }
    m_request = 0;
    return true;
}

void CFaceTerminal::ended(const QString &what)
{
    line(QStringLiteral("request %1: %2 before the answer").arg(m_request).arg(what));
    m_request = 0;
}
