#ifndef TQM_PUBLIC_CFILESTYLE_H
#define TQM_PUBLIC_CFILESTYLE_H

#include "pub_utility_api_export.h"

#include <string>

namespace tqm_public {

// The station's UI style.
class PUB_UTILITY_API_EXPORT CFileStyle
{
public:
    // Returns the style named by the setting gui/style, read anew on each call
    // and taken as it is, even when empty; fallback when the setting is absent.
    static std::string getCurStyle(const std::string &fallback);
};

} // namespace tqm_public

#endif
