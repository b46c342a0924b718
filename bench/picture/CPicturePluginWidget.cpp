/*
 * Gives the host a QLabel that stretches the light face picture over its whole area; the label is
 * both the widget and the widget object, and the given parent owns it.
 */
#include "CPicturePluginWidget.h"

#include "pub_utility_api/CFileUtil.h"

#include <QLabel>
#include <QPixmap>

CPicturePluginWidget::CPicturePluginWidget(QObject *parent)
    : QObject(parent)
{
}

bool CPicturePluginWidget::createWidget(QWidget *parent, bool, QWidget **widget,
                                        void **widgetObject, QVector<void *>)
{
    QLabel *label = new QLabel(parent);
    label->setScaledContents(true);
    label->setPixmap(QPixmap(QString::fromStdString(tqm_public::CFileUtil::getPathOfResFile(
        "gui/icon/bi/face_light.png", "product", "zh"))));
    *widget = label;
    *widgetObject = label;
    return true;
}

void CPicturePluginWidget::release()
{
}
