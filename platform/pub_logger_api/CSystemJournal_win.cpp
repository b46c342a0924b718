// Windows: the Application event log.
#include "CSystemJournal.h"

#include <QString>

#include <windows.h>

namespace tqm_public {

void CSystemJournal::warn(const std::string &text)
{
    const HANDLE source = ::RegisterEventSourceW(nullptr, L"BIWidget");
    // With no handle there is nowhere to report to, and the caller is not told.
    if (!source)
        return;
    // Must outlive the ReportEventW call: strings holds only a pointer into it.
    const std::wstring wide = QString::fromStdString(text).toStdWString();
    const wchar_t *strings[] = {wide.c_str()};
    ::ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(source);
}

} // namespace tqm_public
