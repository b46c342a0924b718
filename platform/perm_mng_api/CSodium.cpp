#include "CSodium.h"

#include <sodium.h>

namespace tqm_service {

bool CSodium::ready()
{
    // A function-local static runs sodium_init once, thread-safely.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace tqm_service
