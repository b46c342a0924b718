#ifndef CBAREPANELPLUGIN_H
#define CBAREPANELPLUGIN_H

#include "CPluginWidgetInterface.h"

#include <QObject>

// A widget plugin whose widget is a bare QWidget, without the panel's slots
// and signal: the host must refuse the panel.
class CBarePanelPlugin : public QObject, public CPluginWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "tqm.PluginWidgetInterface/1.0")
    Q_INTERFACES(CPluginWidgetInterface)

public:
    explicit CBarePanelPlugin(QObject *parent = nullptr);

    bool createWidget(QWidget *parent, bool editMode, QWidget **widget, void **widgetObject,
                      QVector<void *> ptrVec) override;
    void release() override;
};

#endif
