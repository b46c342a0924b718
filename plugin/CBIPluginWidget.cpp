/*
 * Creates a new panel on each createWidget call and hands that one object out through both result
 * pointers.
 */
#include "CBIPluginWidget.h"
#include "CBIWidget.h"

CBIPluginWidget::CBIPluginWidget(QObject *parent)
    : QObject(parent)
{
}

CBIPluginWidget::~CBIPluginWidget() = default;

bool CBIPluginWidget::createWidget(QWidget *parent, bool editMode, QWidget **widget,
                                   void **widgetObject, QVector<void *> ptrVec)
{
    Q_UNUSED(ptrVec)
    CBIWidget *created = new CBIWidget(editMode, parent);
    *widget = created;
    *widgetObject = created;
    return true;
}

// The plugin keeps no pointer to a panel, so nothing is freed here.
void CBIPluginWidget::release()
{
}
