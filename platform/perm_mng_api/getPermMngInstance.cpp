#include "perm_mng_api/CPermMngApi.h"

namespace tqm_service {

// No service profile is configured in this build: every caller runs without
// a service.
boost::shared_ptr<CPermMngApi> getPermMngInstance(const std::string &, bool)
{
    return boost::shared_ptr<CPermMngApi>();
}

} // namespace tqm_service
