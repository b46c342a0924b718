/*
 * Each begin takes the next scripted answer and starts a single-shot timer, whose timeout emits
 * that answer; abort stops the timer, and exhausted tells when the script has run out.
 */
#include "CFaceTerminal.h"

CFaceTerminal::CFaceTerminal(tqm_service::CPermStore &store, const QString &station,
                             QVector<STerminalAnswer> answers, QTextStream &out, QTextStream &err)
    : m_answers(std::move(answers))
    , m_terminal(store, station, *this, QStringLiteral("permctl terminal"), QStringLiteral("sim"), out, err)
{
    start();
}

CFaceTerminal::CFaceTerminal(CIdentifyQueue &queue, const QString &station, QVector<STerminalAnswer> answers,
                             QTextStream &out, QTextStream &err)
    : m_answers(std::move(answers))
    , m_terminal(queue, station, *this, QStringLiteral("permctl terminal"), out, err)
{
    start();
}

void CFaceTerminal::start()
{
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, this, [this] {
        emit answered(m_answers.at(qMin(m_begun, m_answers.size()) - 1).answer);
    });
}

void CFaceTerminal::begin(qint64, qint64)
{
    // Counted before use: with 2 answers the third begin reads index min(3, 2) - 1 = 1, the last
    // again. The list must not be empty.
    ++m_begun;
    m_delay.start(m_answers.at(qMin(m_begun, m_answers.size()) - 1).delayMs);
}

void CFaceTerminal::abort()
{
    // m_begun stays as it is, so an aborted answer is used up.
    m_delay.stop();
}

bool CFaceTerminal::exhausted() const
{
    return m_stopAfterLast && m_begun >= m_answers.size();
}
