#include "CIdentifyTerminal.h"

#include "CIdentifyAnswerer.h"
#include "CStopSignal.h"
#include "CStoreCleanup.h"
#include "CStoreIdentifyQueue.h"

#include "pub_utility_api/CPrintableText.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTextStream>

using tqm_service::CIdentifyRequests;
using tqm_service::SIdentifyAnswer;

namespace {

// Texts come from the command line, a script, a user name or the store's
// driver: shown escaped, so one request stays one line and sends the
// terminal no control sequence.
QString printable(const QString &text)
{
    return QString::fromStdString(tqm_public::CPrintableText::escape(text.toUtf8().toStdString(),
                                                                     tqm_public::CPrintableText::Encoding::Utf8));
}

} // namespace

CIdentifyTerminal::CIdentifyTerminal(tqm_service::CPermStore &store, const QString &station,
                                     CIdentifyAnswerer &answerer, const QString &name, const QString &idPrefix,
                                     QTextStream &out, QTextStream &err)
    : CIdentifyTerminal(std::unique_ptr<CIdentifyQueue>(new CStoreIdentifyQueue(store, station, idPrefix)), station,
                        answerer, name, out, err)
{
}

CIdentifyTerminal::CIdentifyTerminal(std::unique_ptr<CIdentifyQueue> queue, const QString &station,
                                     CIdentifyAnswerer &answerer, const QString &name, QTextStream &out,
                                     QTextStream &err)
    : CIdentifyTerminal(*queue, station, answerer, name, out, err)
{
    m_ownQueue = std::move(queue);
}

CIdentifyTerminal::CIdentifyTerminal(CIdentifyQueue &queue, const QString &station, CIdentifyAnswerer &answerer,
                                     const QString &name, QTextStream &out, QTextStream &err)
    : m_queue(queue)
    , m_station(station)
    , m_answerer(answerer)
    , m_name(name)
    , m_out(out)
    , m_err(err)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &CIdentifyTerminal::tick);
    connect(&m_answerer, &CIdentifyAnswerer::answered, this, &CIdentifyTerminal::answered);
}

CIdentifyTerminal::~CIdentifyTerminal() = default;

int CIdentifyTerminal::run()
{
    CStopSignal::install();
    // Said once the stop handler is in place, so a stop from now on is clean.
    m_err << m_name << ": serving the face identification requests of station " << m_station << '\n';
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
        if (m_begun)
            m_answerer.abort();
        if (m_queue.release(m_request))
            line(QStringLiteral("request %1: handed back unanswered").arg(m_request));
        m_request = 0;
    }
    return 0;
}

void CIdentifyTerminal::stop()
{
    m_done = true;
    if (m_loop)
        m_loop->exit(0);
}

void CIdentifyTerminal::line(const QString &text)
{
    m_out << text << '\n';
    m_out.flush();
}

void CIdentifyTerminal::storeFailed()
{
    // Said once per outage; the terminal goes on polling until the store is back.
    if (!m_storeDown)
        m_err << m_name << ": store: " << printable(m_queue.lastError()) << '\n';
    m_err.flush();
    m_storeDown = true;
}

void CIdentifyTerminal::tick()
{
    if (m_done)
        return;
    if (CStopSignal::requested()) {
        stop();
        return;
    }
    if (!m_queue.open()) {
        storeFailed();
        return;
    }
    if (m_request == 0) {
        if (!m_queue.claimNext(m_request)) {
            storeFailed();
            return;
        }
        m_storeDown = false;
        if (m_request == 0) {
            cleanUp();
            return;
        }
        ++m_claimed;
        m_begun = false;
        m_pending = false;
    }
    watch();
    if (m_pending && m_request)
        deliver();
}

// While idle, now and then: what every station left behind goes, so that a
// station that stopped leaves no rows for ever.
void CIdentifyTerminal::cleanUp()
{
    if (m_lastCleanUp.isValid() && m_lastCleanUp.elapsed() < tqm_service::CStoreCleanup::kIntervalSeconds * 1000)
        return;
    m_lastCleanUp.start();
    if (!m_queue.cleanUp(QDateTime::currentSecsSinceEpoch()))
        storeFailed();
}

// Ends the request when the station did, and starts the answerer on it
// once its expiry is known.
void CIdentifyTerminal::watch()
{
    bool found = false;
    QString state;
    qint64 expiresAt = 0;
    if (!m_queue.state(m_request, found, state, expiresAt)) {
        storeFailed();
        return;
    }
    const bool claimed = state == QLatin1String(CIdentifyRequests::kClaimed);
    if (!claimed || QDateTime::currentSecsSinceEpoch() >= expiresAt) {
        if (m_begun)
            m_answerer.abort();
        ended(state == QLatin1String(CIdentifyRequests::kCancelled) ? QStringLiteral("cancelled")
                                                                     : QStringLiteral("timed out"));
        return;
    }
    if (!m_begun) {
        m_begun = true;
        // Last: the answerer may answer at once.
        m_answerer.begin(m_request, expiresAt);
    }
}

void CIdentifyTerminal::answered(const SIdentifyAnswer &answer)
{
    if (!m_request || !m_begun || m_pending)
        return;
    m_answer = answer;
    m_pending = true;
    deliver();
}

void CIdentifyTerminal::deliver()
{
    if (!m_queue.open()) {
        storeFailed();
        return;
    }
    bool accepted = false;
    if (!m_queue.answer(m_request, m_answer, accepted)) {
        storeFailed();
        return;
    }
    m_storeDown = false;
    m_pending = false;
    if (!accepted) {
        ended(QStringLiteral("ended"));
        return;
    }
    switch (m_answer.code) {
    case 0:
        // One arg() for all, so that a % in a name is not taken for a marker.
        line(QStringLiteral("request %1: identified %2, device %3, %4 picture bytes")
                 .arg(QString::number(m_request), printable(m_answer.userName), printable(m_answer.deviceTag),
                      QString::number(m_answer.image.size())));
        break;
    case 1:
        line(QStringLiteral("request %1: no match: %2").arg(m_request).arg(printable(m_answer.errorText)));
        break;
    default:
        line(QStringLiteral("request %1: fault: %2").arg(m_request).arg(printable(m_answer.errorText)));
        break;
    }
    finished();
}

void CIdentifyTerminal::ended(const QString &what)
{
    line(QStringLiteral("request %1: %2 before the answer").arg(m_request).arg(what));
    finished();
}

void CIdentifyTerminal::finished()
{
    m_request = 0;
    m_begun = false;
    m_pending = false;
    m_answer = SIdentifyAnswer();
    if ((m_count > 0 && m_claimed >= m_count) || m_answerer.exhausted())
        stop();
}
