/*
 * Creates a plain QWidget under the host's parent and returns it through both out-pointers;
 * release() deletes nothing, leaving the widget to that parent.
 */
#include "CBarePanelPlugin.h"

#include <QWidget>

CBarePanelPlugin::CBarePanelPlugin(QObject *parent)
    : QObject(parent)
{
}

bool CBarePanelPlugin::createWidget(QWidget *parent, bool, QWidget **widget, void **widgetObject,
                                    QVector<void *>)
{
    QWidget *bare = new QWidget(parent);
    *widget = bare;
    *widgetObject = bare;
    return true;
}

void CBarePanelPlugin::release()
{
}
