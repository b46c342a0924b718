// POSIX: explicit_bzero is never optimised away.
#include "pub_utility_api/CSecretWipe.h"

#include <string.h>

namespace tqm_public {

void CSecretWipe::wipe(void *data, std::size_t size)
{
    if (data && size)
        ::explicit_bzero(data, size);
}

} // namespace tqm_public
