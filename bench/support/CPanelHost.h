#ifndef CPANELHOST_H
#define CPANELHOST_H

#include "CResultCounter.h"

#include <QPluginLoader>
#include <QString>
#include <QWidget>

// A host window with one panel from the real plugin, driven by name through
// the meta-object as the station host drives it.
class CPanelHost
{
public:
    CPanelHost();

    // Loads the plugin and creates the panel; false with error set on failure.
    bool create(bool editMode, QString *error);
    QWidget *panel() const;

    QString sysLogin(const QString &user, const QString &password, int groupId);
    int checkUserValid(const QString &user, const QString &password);
    bool startIdentify();
    void cancelIdentify();
    // What the poll timer runs on each tick.
    void tick();
    // BIdentifyResult emissions seen so far.
    int results() const;

private:
    QPluginLoader m_loader;
    QWidget m_host;
    QWidget *m_panel = nullptr;
    CResultCounter m_receiver;
};

#endif
