/*
 * Builds a bare QObject, with no interface to cast to.
 */
#include "CNoInterfacePlugin.h"

CNoInterfacePlugin::CNoInterfacePlugin(QObject *parent)
    : QObject(parent)
{
}
