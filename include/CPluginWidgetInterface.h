#ifndef CPLUGINWIDGETINTERFACE_H
#define CPLUGINWIDGETINTERFACE_H

#include <QtPlugin>
#include <QVector>

class QWidget;

// The host's factory interface for widget plugins. The host casts each
// plugin object to it by its identifier and asks it for widgets.
class CPluginWidgetInterface
{
public:
    virtual ~CPluginWidgetInterface() {}

    // Creates one widget under parent. Both out-parameters receive the new
    // widget's own pointer; ptrVec carries host data that a plugin may ignore.
    virtual bool createWidget(QWidget *parent, bool editMode, QWidget **widget,
                              void **widgetObject, QVector<void *> ptrVec) = 0;

    // Tells the plugin that the host is done with it.
    virtual void release() = 0;
};

#define CPluginWidgetInterface_iid "tqm.PluginWidgetInterface/1.0"

Q_DECLARE_INTERFACE(CPluginWidgetInterface, CPluginWidgetInterface_iid)

#endif
