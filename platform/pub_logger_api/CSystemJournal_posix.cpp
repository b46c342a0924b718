// POSIX: syslog(3), under the program's name.
#include "CSystemJournal.h"

#include <syslog.h>

namespace tqm_public {

void CSystemJournal::warn(const std::string &text)
{
    ::syslog(LOG_USER | LOG_WARNING, "%s", text.c_str());
}

} // namespace tqm_public
