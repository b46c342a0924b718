#ifndef TQM_SERVICE_CSERVICELIBRARY_H
#define TQM_SERVICE_CSERVICELIBRARY_H

#include "CEmbeddedService.h"
#include "pub_utility_api/CTrustedFile.h"

#include <QString>

namespace tqm_service {

// The service library for the embedded transport, loaded once on first use.
// It is looked for only beside perm_mng_api itself (the installed tree's
// library folder, or the build tree's), under the one file name the build
// gave it, never through a search path, the current folder or a setting:
// and it is used only when CTrustedFile finds it a regular file of this
// account, the administrator or the folder's owner, so no other account can
// plant a library that a host would run.
class CServiceLibrary
{
public:
    // The entry point, or nullptr with why (the path, and what is wrong).
    // Never unloaded: the services it makes live as long as the process.
    static FCreateEmbeddedService entryPoint(QString *why);
    // The path it is loaded from.
    static QString path();

private:
    static FCreateEmbeddedService load(QString *why);
    // The folder of the perm_mng_api library file this code runs in.
    static QString ownFolder();
    // Loads file, which CTrustedFile found to be checked, and resolves the
    // entry point: the file is opened first and loaded only when it is
    // still the one that was checked, through that open file where the
    // system allows it, so that nothing swapped in meanwhile runs.
    static FCreateEmbeddedService loadChecked(const QString &file, const tqm_public::CTrustedFile::SIdentity &checked,
                                              QString *why);
};

} // namespace tqm_service

#endif
