/*
 * Makes one label under the given parent and returns it as both widget and widget object.
 */
#include "CTrivialPluginWidget.h"

#include <QLabel>

CTrivialPluginWidget::CTrivialPluginWidget(QObject *parent)
    : QObject(parent)
{
}

bool CTrivialPluginWidget::createWidget(QWidget *parent, bool, QWidget **widget,
                                        void **widgetObject, QVector<void *>)
{
    QLabel *label = new QLabel(parent);
    *widget = label;
    *widgetObject = label;
    return true;
}

// Keeps no pointer to the label, so nothing is released here.
void CTrivialPluginWidget::release()
{
}
