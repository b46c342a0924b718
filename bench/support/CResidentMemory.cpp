/*
 * Asks the operating system for the memory of the calling process, with one implementation per
 * platform chosen at compile time. Each call reads afresh and keeps no state. A figure that the
 * platform does not offer, or that cannot be read, is -1, so callers must check for it before
 * calculating.
 */
#include "CResidentMemory.h"

#if defined(_WIN32)

#include <windows.h>
#include <psapi.h>

namespace {

bool counters(PROCESS_MEMORY_COUNTERS_EX &out)
{
    // The function is declared for the smaller structure; the size passed tells it to fill the
    // extended one, which holds PrivateUsage.
    return GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&out),
                                sizeof(out));
}

} // namespace

std::int64_t CResidentMemory::bytes()
{
    PROCESS_MEMORY_COUNTERS_EX c;
    return counters(c) ? static_cast<std::int64_t>(c.WorkingSetSize) : -1;
}

std::int64_t CResidentMemory::proportionalBytes()
{
    return -1;
}

std::int64_t CResidentMemory::privateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX c;
    // PrivateUsage is committed private memory, resident or not, while the Linux branch sums
    // resident private pages.
    return counters(c) ? static_cast<std::int64_t>(c.PrivateUsage) : -1;
}

#elif defined(__linux__)

// POSIX part: Linux publishes the resident page count as the second field of
// /proc/self/statm, and the sums over all mappings in /proc/self/smaps_rollup.
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>

namespace {

// The sum of the smaps_rollup fields that start with one of the names, in bytes.
std::int64_t rollup(std::initializer_list<const char *> names)
{
    // Older kernels lack this file, which gives -1 rather than 0.
    std::ifstream in("/proc/self/smaps_rollup");
    if (!in)
        return -1;
    std::int64_t total = 0;
    std::string line;
    while (std::getline(in, line)) {
        for (const char *name : names) {
            // The colon in the names matters: "Pss:" does not match "Pss_Anon:". The values are in
            // kB, and stoll() skips the leading blanks and stops at the unit, so "Pss: 300 kB"
            // adds 307200.
            if (line.compare(0, std::char_traits<char>::length(name), name) == 0)
                total += std::stoll(line.substr(std::char_traits<char>::length(name))) * 1024;
        }
    }
    return total;
}

} // namespace

std::int64_t CResidentMemory::bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return -1;
    // The file counts pages: 5000 pages of 4096 bytes are 20480000 bytes.
    return residentPages * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

std::int64_t CResidentMemory::proportionalBytes()
{
    return rollup({"Pss:"});
}

std::int64_t CResidentMemory::privateBytes()
{
    return rollup({"Private_Clean:", "Private_Dirty:"});
}

#else

std::int64_t CResidentMemory::bytes()
{
    return -1;
}

std::int64_t CResidentMemory::proportionalBytes()
{
    return -1;
}

std::int64_t CResidentMemory::privateBytes()
{
    return -1;
}

#endif
