/*
 * Declares the Qt plugin object that makes panels: Q_PLUGIN_METADATA exports it to Qt's plugin
 * loader, and Q_INTERFACES lets a host reach createWidget and release by qobject_cast to
 * CPluginWidgetInterface.
 */
#ifndef CBIPLUGINWIDGET_H
#define CBIPLUGINWIDGET_H

#include "CPluginWidgetInterface.h"

#include <QObject>

// The plugin object: a factory for the face login panel.
class CBIPluginWidget : public QObject, public CPluginWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "tqm.PluginWidgetInterface/1.0")
    Q_INTERFACES(CPluginWidgetInterface)

public:
    explicit CBIPluginWidget(QObject *parent = nullptr);
    ~CBIPluginWidget() override;

    bool createWidget(QWidget *parent, bool editMode, QWidget **widget, void **widgetObject,
                      QVector<void *> ptrVec) override;
    void release() override;
};

#endif
