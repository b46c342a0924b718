/*
 * Reaches the panel through its meta-object alone, matching methods by text. The constructor looks
 * up the result signal, missingMethod checks that signal and the slots, and connectPanel relays
 * the signal to identifyResult. The calls run directly in the caller's thread and return the
 * slot's value, or a preset default once the panel is gone, which the QPointer notices.
 */
#include "CPanelProxy.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <limits>

namespace {

// Compared as text, so it must stay in normalized form: no spaces, and no const or reference on
// the arguments.
const char kResultSignal[] = "BIdentifyResult(int,QString,QString,QString,QVariantList,QString)";

const char *const kSlots[] = {
    "slotBIdentify()",
    "slotCancelBIdentify()",
    "sysLogin(QString,QString,int,int)",
    "checkUserValid(QString,QString)",
};

} // namespace

CPanelProxy::CPanelProxy(QObject *panel, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
    , m_resultSignal(panel ? panel->metaObject()->indexOfSignal(kResultSignal) : -1)
{
}

QString CPanelProxy::missingMethod() const
{
    if (!m_panel)
        return QStringLiteral("(no panel)");
    const QMetaObject *meta = m_panel->metaObject();
    // The signal is checked before the slots, so it is the one named when both are lacking.
    if (m_resultSignal < 0)
        return QLatin1String(kResultSignal);
    for (const char *signature : kSlots) {
        if (meta->indexOfSlot(signature) < 0)
            return QLatin1String(signature);
    }
    return QString();
}

bool CPanelProxy::connectPanel()
{
    if (!m_panel || m_resultSignal < 0)
        return false;
    const QMetaMethod signal = m_panel->metaObject()->method(m_resultSignal);
    const QMetaMethod relay = QMetaMethod::fromSignal(&CPanelProxy::identifyResult);
    // Queued: the host reacts once the panel has finished the tick that
    // emitted, so a login started from here never runs inside that tick.
    return static_cast<bool>(connect(m_panel, signal, this, relay, Qt::QueuedConnection));
}

bool CPanelProxy::identify()
{
    // Stays false when the panel is gone or the call does not go through.
    bool started = false;
    // A return value needs a direct call; a queued one could not deliver it.
    if (m_panel)
        QMetaObject::invokeMethod(m_panel, "slotBIdentify", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, started));
    return started;
}

void CPanelProxy::cancel()
{
    if (m_panel)
        QMetaObject::invokeMethod(m_panel, "slotCancelBIdentify", Qt::DirectConnection);
}

QString CPanelProxy::login(const QString &userName, const QString &password, int groupId,
                           int expireTime)
{
    // Stays empty if no slot ran, which tells that case apart from an answer of "0".
    QString answer;
    if (m_panel)
        QMetaObject::invokeMethod(m_panel, "sysLogin", Qt::DirectConnection,
                                  Q_RETURN_ARG(QString, answer), Q_ARG(QString, userName),
                                  Q_ARG(QString, password), Q_ARG(int, groupId),
                                  Q_ARG(int, expireTime));
    return answer;
}

int CPanelProxy::check(const QString &userName, const QString &password)
{
    // No code of the service: the panel has gone.
    int code = std::numeric_limits<int>::min();
    if (m_panel)
        QMetaObject::invokeMethod(m_panel, "checkUserValid", Qt::DirectConnection,
                                  Q_RETURN_ARG(int, code), Q_ARG(QString, userName),
                                  Q_ARG(QString, password));
    return code;
}
