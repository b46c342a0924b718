#ifndef TQM_PUBLIC_COWNERONLYFILES_H
#define TQM_PUBLIC_COWNERONLYFILES_H

#include "pub_utility_api_export.h"

#include <string>

namespace tqm_public {

// Folders and files that only their owner may use, made so whatever the
// umask: the user store and the logs hold what others must not read. On
// Windows the new entries inherit the ACLs of the folder they are made in.
// Paths are UTF-8.
class PUB_UTILITY_API_EXPORT COwnerOnlyFiles
{
public:
    // Makes the missing folders of path, each owner-only (0700); folders
    // that exist are left as they are. False when path is no folder after.
    static bool makeFolder(const std::string &path);
    // Makes path as an empty owner-only file (0600) when it does not exist;
    // a file that exists is left as it is. False when it cannot be made.
    static bool makeFile(const std::string &path);
};

} // namespace tqm_public

#endif
