#ifndef TQM_PUBLIC_CSECRETWIPE_H
#define TQM_PUBLIC_CSECRETWIPE_H

#include "pub_utility_api_export.h"

#include <cstddef>

namespace tqm_public {

// Overwrites memory that held a secret (a password, a frame that carried
// one) with zeros in a way the compiler may not leave out, through the
// system's own call: a host process that wipes a password needs no
// cryptographic library for it.
class PUB_UTILITY_API_EXPORT CSecretWipe
{
public:
    static void wipe(void *data, std::size_t size);
};

} // namespace tqm_public

#endif
