#ifndef CNOINTERFACEPLUGIN_H
#define CNOINTERFACEPLUGIN_H

#include <QObject>

// Claims the widget interface in its metadata, but its object does not
// implement it: the host's cast must refuse it.
class CNoInterfacePlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "tqm.PluginWidgetInterface/1.0")

public:
    explicit CNoInterfacePlugin(QObject *parent = nullptr);
};

#endif
