#include "CResidentMemory.h"

#if defined(_WIN32)

#include <windows.h>
#include <psapi.h>

std::int64_t CResidentMemory::bytes()
{
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1;
    return static_cast<std::int64_t>(counters.WorkingSetSize);
}

#elif defined(__linux__)

// POSIX part: Linux publishes the resident page count as the second field of
// /proc/self/statm.
#include <unistd.h>

#include <fstream>

std::int64_t CResidentMemory::bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return -1;
    return residentPages * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

#else

std::int64_t CResidentMemory::bytes()
{
    return -1;
}

#endif
