#ifndef TQM_PUBLIC_CFILEUTIL_H
#define TQM_PUBLIC_CFILEUTIL_H

#include "pub_utility_api_export.h"

#include <string>

namespace tqm_public {

class PUB_UTILITY_API_EXPORT CFileUtil
{
public:
    // Absolute path (UTF-8) of a resource file: <resources>/<product>/<lang>/<relPath>
    // when that file exists, else <resources>/<product>/common/<relPath>. When
    // neither exists the language path is returned, so the caller's open fails.
    static std::string getPathOfResFile(const std::string &relPath, const std::string &product,
                                        const std::string &lang);
};

} // namespace tqm_public

#endif
