#ifndef TQM_PUBLIC_LOGGERAPI_H
#define TQM_PUBLIC_LOGGERAPI_H

#include "pub_logger_api_export.h"

#include <log4cplus/logger.h>

namespace tqm_public {

// Name of the logger that getLogger hands out.
PUB_LOGGER_API_EXPORT extern const char *const kLoggerName;

// Returns the station's logger, configuring log4cplus on the first call:
// from <home>/etc/log4cplus.properties when that file exists, otherwise with a
// rolling file appender writing <home>/log/station.log.
// ok is set to true when logging is usable: the setting log/enabled is not
// false and the configuration succeeded. It is left untouched otherwise, so
// callers set it to false beforehand.
PUB_LOGGER_API_EXPORT log4cplus::Logger getLogger(bool &ok);

} // namespace tqm_public

#endif
