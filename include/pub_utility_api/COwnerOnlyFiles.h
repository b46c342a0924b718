#ifndef TQM_PUBLIC_COWNERONLYFILES_H
#define TQM_PUBLIC_COWNERONLYFILES_H

#include "pub_utility_api_export.h"

#include <string>

namespace tqm_public {

// Folders and files that only their owner may use, made so whatever the
// umask: the user store and the logs hold what others must not read. A
// station whose programs run as several accounts of one group asks for that
// group's access explicitly ([files] group_access); never for others'. On
// Windows each new entry gets a protected DACL of its own that names the
// owner, and with group access the administrators. Paths are UTF-8.
class PUB_UTILITY_API_EXPORT COwnerOnlyFiles
{
public:
    enum class Access {
        Owner,         // folders 0700, files 0600
        OwnerAndGroup, // folders 2770 (new entries keep the folder's group), files 0660
    };

    // The access the station's settings ask for: Owner unless
    // [files] group_access is true.
    static Access configuredAccess();
    // The access of the log folder and its files: [log] group_access, else
    // as configuredAccess(). A station whose store is its daemon's alone
    // still shares one log among the accounts of its programs.
    static Access configuredLogAccess();
    // Makes the missing folders of path with access; folders that exist are
    // left as they are. False when path is no folder after.
    static bool makeFolder(const std::string &path, Access access = Access::Owner);
    // Makes path as an empty file with access when it does not exist; a
    // file that exists is left as it is. False when it cannot be made.
    static bool makeFile(const std::string &path, Access access = Access::Owner);
    // Gives a file just made and still empty, open as the C runtime's
    // descriptor (QFileDevice::handle()), the access of makeFile: for files
    // that another writer makes, such as QSaveFile's. False when it cannot.
    static bool restrictOpenFile(int descriptor, Access access = Access::Owner);
    // True when others than the owner may read path: the group or others by
    // its mode, on Windows an entry of its DACL for anyone but the owner,
    // the administrators and the system, or no DACL at all. True also when
    // path exists but cannot be examined; false when it does not exist.
    static bool othersMayRead(const std::string &path);
};

} // namespace tqm_public

#endif
