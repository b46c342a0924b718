#ifndef CRESIDENTMEMORY_H
#define CRESIDENTMEMORY_H

#include <cstdint>

// The resident memory of this process as the operating system counts it.
class CResidentMemory
{
public:
    // Bytes resident now; -1 where the platform gives no figure.
    static std::int64_t bytes();
};

#endif
