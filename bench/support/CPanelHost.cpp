/*
 * Loads the panel plugin and calls the panel's slots by name, so this code needs no header of the
 * panel's class. create() must succeed before the other calls, as it sets the panel they are
 * invoked on and connects the counter behind results().
 */
#include "CPanelHost.h"

#include "CBenchHome.h"
#include "CPluginWidgetInterface.h"

#include <QMetaObject>

CPanelHost::CPanelHost()
    : m_loader(CBenchHome::panelPlugin())
{
}

bool CPanelHost::create(bool editMode, QString *error)
{
    // instance() loads the library on first use. The cast also gives null when the plugin does not
    // implement the interface.
    CPluginWidgetInterface *plugin = qobject_cast<CPluginWidgetInterface *>(m_loader.instance());
    if (!plugin) {
        *error = m_loader.errorString();
        return false;
    }
    QWidget *widget = nullptr;
    void *widgetObject = nullptr;
    plugin->createWidget(&m_host, editMode, &widget, &widgetObject, QVector<void *>());
    m_panel = widget;
    if (!m_panel) {
        *error = QStringLiteral("the plugin made no widget");
        return false;
    }
    // The panel is known here only as a QWidget, so the signal is matched by its text at run time;
    // a changed signature makes the connection fail, and create() with it.
    if (!QObject::connect(m_panel, SIGNAL(BIdentifyResult(int, QString, QString, QString, QVariantList, QString)),
                          &m_receiver, SLOT(count()))) {
        *error = QStringLiteral("the panel has no BIdentifyResult signal");
        return false;
    }
    return true;
}

QWidget *CPanelHost::panel() const
{
    return m_panel;
}

QString CPanelHost::sysLogin(const QString &user, const QString &password, int groupId)
{
    QString result;
    // The slot is found by name and argument types, so all four arguments are needed. The direct
    // call has it finish before the result is read; if no slot matches, the result stays empty.
    QMetaObject::invokeMethod(m_panel, "sysLogin", Qt::DirectConnection, Q_RETURN_ARG(QString, result),
                              Q_ARG(QString, user), Q_ARG(QString, password), Q_ARG(int, groupId),
                              Q_ARG(int, 0));
    return result;
}

int CPanelHost::checkUserValid(const QString &user, const QString &password)
{
    // Stays -1 when the slot cannot be invoked.
    int code = -1;
    QMetaObject::invokeMethod(m_panel, "checkUserValid", Qt::DirectConnection, Q_RETURN_ARG(int, code),
                              Q_ARG(QString, user), Q_ARG(QString, password));
    return code;
}

bool CPanelHost::startIdentify()
{
    bool started = false;
    QMetaObject::invokeMethod(m_panel, "slotBIdentify", Qt::DirectConnection, Q_RETURN_ARG(bool, started));
    return started;
}

void CPanelHost::cancelIdentify()
{
    QMetaObject::invokeMethod(m_panel, "slotCancelBIdentify", Qt::DirectConnection);
}

void CPanelHost::tick()
{
    // Runs the slot at once in the caller's thread, so a tick can be timed without waiting for the
    // timer.
    QMetaObject::invokeMethod(m_panel, "slotRecvBioResult", Qt::DirectConnection);
}

int CPanelHost::results() const
{
    return m_receiver.total();
}
