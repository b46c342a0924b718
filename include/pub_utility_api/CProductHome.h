#ifndef TQM_PUBLIC_CPRODUCTHOME_H
#define TQM_PUBLIC_CPRODUCTHOME_H

#include "pub_utility_api_export.h"

#include <string>

namespace tqm_public {

// The product home: the one folder that holds a station's settings, resources,
// data and logs.
//
//   <home>/etc/settings.ini          settings (INI), read by every platform library
//   <home>/etc/log4cplus.properties  optional logging configuration
//   <home>/resource/<product>/<lang>/...  and  <home>/resource/<product>/common/...
//   <home>/data/                     data files (the embedded user store)
//   <home>/log/                      log files
//
// The home is the folder named by the environment variable TQM_PRODUCT_HOME;
// without it, the home compiled in by a system-wide build (the Debian packages:
// /usr/share/biwidget), or else the parent of the running program's folder (an
// installed tree keeps its programs in <home>/bin).
class PUB_UTILITY_API_EXPORT CProductHome
{
public:
    static std::string rootDir();
    static std::string settingsFile();
    static std::string loggingFile();
    static std::string resourceDir();
    static std::string dataDir();
    static std::string logDir();
    // The path of relative (UTF-8, such as "data/face-models") below the
    // home, named as the programs print it: through the folder a link of the
    // home leads to (a system-wide install links etc, data and log to
    // /etc/biwidget, /var/lib/biwidget and /var/log/biwidget).
    static std::string path(const std::string &relative);
};

} // namespace tqm_public

#endif
