#ifndef CPICTUREPLUGINWIDGET_H
#define CPICTUREPLUGINWIDGET_H

#include "CPluginWidgetInterface.h"

#include <QObject>

// A plugin whose widget is a scaled label showing the panel's default face
// picture: what showing that picture costs at the least, so that the load
// figure can tell the panel's own cost from the picture's.
class CPicturePluginWidget : public QObject, public CPluginWidgetInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "tqm.PluginWidgetInterface/1.0")
    Q_INTERFACES(CPluginWidgetInterface)

public:
    explicit CPicturePluginWidget(QObject *parent = nullptr);

    bool createWidget(QWidget *parent, bool editMode, QWidget **widget, void **widgetObject,
                      QVector<void *> ptrVec) override;
    void release() override;
};

#endif
