#ifndef CPERMDSETTINGS_H
#define CPERMDSETTINGS_H

#include "CPermDaemonServer.h"
#include "CPermRoles.h"

// The daemon's own settings, section [permd] of settings.ini: the groups
// that give each role and the limits on each connection.
class CPermdSettings
{
public:
    static CPermdSettings load();

    tqm_service::CPermRoles::SGroups roleGroups;
    tqm_service::SPermDaemonLimits limits;
};

#endif
