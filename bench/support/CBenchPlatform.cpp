/*
 * Sets the variable that Qt reads when the application object is created; an empty value counts as
 * unset.
 */
#include "CBenchPlatform.h"

#include <QByteArray>
#include <QtGlobal>

void CBenchPlatform::chooseOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
