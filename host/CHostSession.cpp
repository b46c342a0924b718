/*
 * Passes the host's actions to the panel, logs each outcome and then tells listeners by signal.
 * identify() starts a clock that runs until cancel() or a result stops it. A result with code 0
 * stores the user's groups and leads into loginAs(), the path that login() from the form takes
 * too.
 */
#include "CHostSession.h"

#include "CPanelProxy.h"
#include "CResultLog.h"

#include <QJsonObject>

CHostSession::CHostSession(CPanelProxy *panel, CResultLog *log, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
    , m_log(log)
{
    connect(m_panel, &CPanelProxy::identifyResult, this, &CHostSession::onIdentifyResult);
}

QString CHostSession::masked(const QString &secret)
{
    // A fixed mask: not even the length of the secret shows.
    return secret.isEmpty() ? QString() : QStringLiteral("******");
}

bool CHostSession::identify()
{
    const bool started = m_panel->identify();
    m_log->append({{QStringLiteral("event"), QStringLiteral("identify")},
                   {QStringLiteral("started"), started}});
    // A valid clock means that a cycle is running. A second successful start during a cycle keeps
    // the first start time and emits nothing.
    if (started && !m_cycleClock.isValid()) {
        m_cycleClock.start();
        emit cycleChanged(true);
    }
    return started;
}

void CHostSession::cancel()
{
    m_panel->cancel();
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("cancel")}};
    // The elapsed time is read before stopCycle(), which invalidates the clock. Without a running
    // cycle the entry has no elapsedMs.
    if (m_cycleClock.isValid())
        event.insert(QStringLiteral("elapsedMs"), m_cycleClock.elapsed());
    m_log->append(event);
    stopCycle();
}

QString CHostSession::login(const QString &userName, const QString &password, int groupId,
                            int minutes)
{
    return loginAs(QStringLiteral("form"), userName, password, groupId, minutes);
}

QString CHostSession::loginAs(const QString &trigger, const QString &userName,
                              const QString &password, int groupId, int minutes)
{
    // The panel answers with text, and only "0" counts as success. The trigger, form or identify,
    // tells in the log where the login came from.
    const QString answer = m_panel->login(userName, password, groupId, minutes);
    m_log->append({{QStringLiteral("event"), QStringLiteral("login")},
                   {QStringLiteral("trigger"), trigger},
                   {QStringLiteral("userName"), userName},
                   {QStringLiteral("password"), masked(password)},
                   {QStringLiteral("groupId"), groupId},
                   {QStringLiteral("minutes"), minutes},
                   {QStringLiteral("answer"), answer},
                   {QStringLiteral("success"), answer == QLatin1String("0")}});
    emit loginAnswered(answer);
    return answer;
}

int CHostSession::check(const QString &userName, const QString &password)
{
    const int code = m_panel->check(userName, password);
    m_log->append({{QStringLiteral("event"), QStringLiteral("check")},
                   {QStringLiteral("userName"), userName},
                   {QStringLiteral("password"), masked(password)},
                   {QStringLiteral("code"), code}});
    emit checkAnswered(code);
    return code;
}

void CHostSession::setSessionMinutes(int minutes)
{
    m_sessionMinutes = minutes;
}

int CHostSession::sessionMinutes() const
{
    return m_sessionMinutes;
}

bool CHostSession::cycleRunning() const
{
    return m_cycleClock.isValid();
}

qint64 CHostSession::cycleElapsedMs() const
{
    return m_cycleClock.isValid() ? m_cycleClock.elapsed() : 0;
}

const CUserGroupList &CHostSession::groups() const
{
    return m_groups;
}

void CHostSession::stopCycle()
{
    // Makes a second stop harmless, so cycleChanged(false) follows only a cycle that was running.
    if (!m_cycleClock.isValid())
        return;
    // Invalidated before the signal, so that a slot asking cycleRunning() already gets false.
    m_cycleClock.invalidate();
    emit cycleChanged(false);
}

void CHostSession::onIdentifyResult(int code, const QString &userName, const QString &tempPwd,
                                    const QString &devTag, const QVariantList &userGroup,
                                    const QString &strErr)
{
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("result")},
                      {QStringLiteral("code"), code}};
    if (m_cycleClock.isValid())
        event.insert(QStringLiteral("elapsedMs"), m_cycleClock.elapsed());
    stopCycle();

    // A failed identification ends here: no login follows, and groups() still returns those of the
    // last identified user.
    if (code != 0) {
        // Codes 1 and 3: the service's own text tells why.
        event.insert(QStringLiteral("strErr"), strErr);
        m_log->append(event);
        emit resultHandled(code, strErr);
        return;
    }

    const CUserGroupList groups(userGroup);
    event.insert(QStringLiteral("userName"), userName);
    event.insert(QStringLiteral("tempPwd"), masked(tempPwd));
    event.insert(QStringLiteral("devTag"), devTag);
    event.insert(QStringLiteral("groups"), groups.toJson());
    // The flag is written only when the list is not valid; its absence means valid.
    if (!groups.isValid())
        event.insert(QStringLiteral("groupListValid"), false);
    m_log->append(event);

    // Set before the signals, so that slots reading groups() see the new user's list.
    m_groups = groups;
    emit identified(userName);
    emit groupsChanged();
    // The result is already logged, so the login entry follows it. The login uses the first group
    // and the session length set at this moment.
    loginAs(QStringLiteral("identify"), userName, tempPwd, m_groups.firstGroupId(),
            m_sessionMinutes);
    // Comes last, after the login has been answered, so a listener can take the whole
    // identification as finished.
    emit resultHandled(code, userName);
}
