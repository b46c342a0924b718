#ifndef CTRIVIALPLUGINWIDGET_H
#define CTRIVIALPLUGINWIDGET_H

#include "CPluginWidgetInterface.h"

#include <QObject>

// The least a widget plugin can be: it makes a bare label. The baseline of
// the panel's load and memory figures.
class CTrivialPluginWidget : public QObject, public CPluginWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "tqm.PluginWidgetInterface/1.0")
    Q_INTERFACES(CPluginWidgetInterface)

public:
    explicit CTrivialPluginWidget(QObject *parent = nullptr);

    bool createWidget(QWidget *parent, bool editMode, QWidget **widget, void **widgetObject,
                      QVector<void *> ptrVec) override;
    void release() override;
};

#endif
