#ifndef TQM_PUBLIC_CSYSTEMJOURNAL_H
#define TQM_PUBLIC_CSYSTEMJOURNAL_H

#include <string>

namespace tqm_public {

// The system's own log, for what must be seen when the station's log cannot
// take it: syslog(3) on POSIX (the journal on a station), the event log on
// Windows.
class CSystemJournal
{
public:
    static void warn(const std::string &text);
};

} // namespace tqm_public

#endif
