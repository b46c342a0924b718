/*
 * Builds a bare QObject; only its metadata names an interface.
 */
#include "COtherInterfacePlugin.h"

COtherInterfacePlugin::COtherInterfacePlugin(QObject *parent)
    : QObject(parent)
{
}
