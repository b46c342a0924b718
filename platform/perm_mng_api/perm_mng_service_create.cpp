#include "CEmbeddedService.h"
#include "CPermMngService.h"
#include "perm_mng_service_export.h"

#include <QString>

// The entry point perm_mng_api resolves when a profile runs embedded
// (CServiceLibrary).
extern "C" PERM_MNG_SERVICE_EXPORT void perm_mng_service_create(const char *profile,
                                                                tqm_service::SEmbeddedService *made)
{
    boost::shared_ptr<tqm_service::CPermMngService> service(
        new tqm_service::CPermMngService(QString::fromUtf8(profile)));
    made->service = service;
    made->close = [service] { service->closeStores(); };
}
