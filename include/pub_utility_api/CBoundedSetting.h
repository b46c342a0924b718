#ifndef TQM_PUBLIC_CBOUNDEDSETTING_H
#define TQM_PUBLIC_CBOUNDEDSETTING_H

#include "pub_utility_api_export.h"

#include <QtGlobal>

class QSettings;

namespace tqm_public {

// A whole number of the settings, held within its range, read one way by
// every part of the product: a number out of range is clamped (one too large
// for 64 bits too), and a value that is no number, or none, takes the
// default, so that a typo never turns a limit into 0 or 1.
class PUB_UTILITY_API_EXPORT CBoundedSetting
{
public:
    // key in the current group of settings.
    static qint64 read(const QSettings &settings, const char *key, qint64 fallback, qint64 low, qint64 high);
};

} // namespace tqm_public

#endif
