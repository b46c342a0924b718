#ifndef CRESIDENTMEMORY_H
#define CRESIDENTMEMORY_H

#include <cstdint>

// The memory of this process as the operating system counts it. Resident
// memory counts every shared library page in full; the proportional share
// divides shared pages among the processes that map them, and private memory
// counts only the pages no other process maps. Each is -1 where the platform
// gives no figure.
class CResidentMemory
{
public:
    static std::int64_t bytes();
    static std::int64_t proportionalBytes();
    static std::int64_t privateBytes();
};

#endif
