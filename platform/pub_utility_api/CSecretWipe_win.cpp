// Windows: SecureZeroMemory is never optimised away.
#include "pub_utility_api/CSecretWipe.h"

#include <windows.h>

namespace tqm_public {

void CSecretWipe::wipe(void *data, std::size_t size)
{
    if (data && size)
        ::SecureZeroMemory(data, size);
}

} // namespace tqm_public
