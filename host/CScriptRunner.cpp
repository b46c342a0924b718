/*
 * Plays a parsed scenario one command at a time from the event loop. start waits for the window to
 * be exposed, then runNext carries out a command and schedules the next. wait-signal instead
 * leaves the continuation to whichever comes first, a handled result or the timer. Results that
 * arrive while nobody waits are counted for a later wait-signal. An error, quit or the end of the
 * script leads to finish, which reports the exit code once.
 */
#include "CScriptRunner.h"

#include "CHostSession.h"
#include "CHostWindow.h"
#include "CResultLog.h"

#include <QFile>
#include <QJsonObject>
#include <QTextStream>
#include <QWindow>

namespace {

const int kExposeCheckMs = 20;
// 250 checks 20 ms apart give the window about 5 seconds; then the script starts anyway.
const int kExposeAttempts = 250;
const int kScriptFault = 2;

// Lines of standard input, read as they are asked for.
QTextStream &standardInput()
{
    // Static because the stream reads ahead: a new one for each password would lose the lines
    // already buffered.
    static QFile file;
    static QTextStream stream;
    if (!file.isOpen()) {
        file.open(stdin, QIODevice::ReadOnly | QIODevice::Text);
        stream.setDevice(&file);
        stream.setCodec("UTF-8");
    }
    return stream;
}

} // namespace

CScriptRunner::CScriptRunner(const CScript &script, CHostSession *session, CHostWindow *window,
                             CResultLog *log, QObject *parent)
    : QObject(parent)
    , m_script(script)
    , m_session(session)
    , m_window(window)
    , m_log(log)
{
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &CScriptRunner::onWaitTimeout);
    connect(m_session, &CHostSession::resultHandled, this, &CScriptRunner::onResultHandled);
}

void CScriptRunner::start()
{
    waitForWindow(kExposeAttempts);
}

void CScriptRunner::waitForWindow(int attemptsLeft)
{
    // Commands such as screenshot need the window drawn; a platform that
    // never exposes it must not hold the scenario up for good.
    const QWindow *handle = m_window->windowHandle();
    // A window without a native handle yet counts as not exposed.
    if (attemptsLeft > 0 && !(handle && handle->isExposed())) {
        QTimer::singleShot(kExposeCheckMs, this, [this, attemptsLeft] {
            waitForWindow(attemptsLeft - 1);
        });
        return;
    }
    scheduleNext();
}

void CScriptRunner::scheduleNext(int delayMs)
{
    // Even a delay of 0 goes through the event loop, so queued signals can be delivered between
    // two commands and runNext does not nest.
    QTimer::singleShot(delayMs, this, &CScriptRunner::runNext);
}

void CScriptRunner::runNext()
{
    // A call scheduled earlier may still fire after finish.
    if (m_finished)
        return;
    if (m_next >= m_script.commands().size()) {
        finish(0);
        return;
    }
    // m_next moves on before the command runs; onWaitTimeout therefore finds the waiting command
    // at m_next - 1.
    const CScript::Command &command = m_script.commands().at(m_next++);
    const QString &name = command.name;
    const QStringList &args = command.args;

    if (name == QLatin1String("identify")) {
        m_session->identify();
    } else if (name == QLatin1String("cancel")) {
        m_session->cancel();
    } else if (name == QLatin1String("login") || name == QLatin1String("check")) {
        QString password;
        if (!readPassword(command, &password))
            return;
        if (name == QLatin1String("login"))
            m_session->login(args.at(0), password, args.at(1).toInt(), args.at(2).toInt());
        else
            m_session->check(args.at(0), password);
    } else if (name == QLatin1String("session")) {
        m_session->setSessionMinutes(args.at(0).toInt());
    } else if (name == QLatin1String("sleep")) {
        scheduleNext(args.at(0).toInt());
        return;
    } else if (name == QLatin1String("wait-signal")) {
        // A result may come before the script asks for it. In "identify", "sleep 5000",
        // "wait-signal 1000", a result during the sleep raises the count to 1; the wait takes it
        // back to 0 and goes on at once.
        if (m_unclaimedResults > 0) {
            --m_unclaimedResults;
        } else {
            m_waitTimer.start(args.at(0).toInt());
            // Nothing is scheduled here: onResultHandled or onWaitTimeout continues the script.
            return;
        }
    } else if (name == QLatin1String("screenshot")) {
        QJsonObject event = m_window->saveScreenshot(args.at(0));
        if (event.contains(QStringLiteral("error"))) {
            error(command, event.value(QStringLiteral("error")).toString());
            return;
        }
        event.insert(QStringLiteral("event"), QStringLiteral("screenshot"));
        m_log->append(event);
    } else if (name == QLatin1String("quit")) {
        finish(args.isEmpty() ? 0 : args.at(0).toInt());
        return;
    }
    scheduleNext();
}

bool CScriptRunner::readPassword(const CScript::Command &command, QString *password)
{
    if (!command.passwordFromStdin) {
        *password = command.password;
        return true;
    }
    // A null line: standard input has ended (a pipe does not know before).
    *password = standardInput().readLine();
    // Null differs from empty: a blank line is passed on as an empty password.
    if (password->isNull()) {
        error(command, QStringLiteral("no password on standard input"));
        return false;
    }
    return true;
}

void CScriptRunner::onResultHandled()
{
    // The running timer is the sign that a wait-signal is pending.
    if (!m_waitTimer.isActive()) {
        ++m_unclaimedResults;
        return;
    }
    // Without the stop the timeout would schedule a second runNext, and two chains of commands
    // would run.
    m_waitTimer.stop();
    scheduleNext();
}

void CScriptRunner::onWaitTimeout()
{
    const CScript::Command &command = m_script.commands().at(m_next - 1);
    // A timeout is recorded but does not end the script.
    m_log->append({{QStringLiteral("event"), QStringLiteral("timeout")},
                   {QStringLiteral("line"), command.line},
                   {QStringLiteral("ms"), command.args.at(0).toInt()}});
    scheduleNext();
}

void CScriptRunner::error(const CScript::Command &command, const QString &message)
{
    m_log->append({{QStringLiteral("event"), QStringLiteral("error")},
                   {QStringLiteral("line"), command.line},
                   {QStringLiteral("message"), message}});
    finish(kScriptFault);
}

void CScriptRunner::finish(int exitCode)
{
    // Keeps finished from being emitted twice; the first exit code stands.
    if (m_finished)
        return;
    m_finished = true;
    m_waitTimer.stop();
    emit finished(exitCode);
}
