#ifndef TQM_SERVICE_CEMBEDDEDSERVICE_H
#define TQM_SERVICE_CEMBEDDEDSERVICE_H

#include "perm_mng_api/CPermMngApi.h"

#include <functional>

namespace tqm_service {

// What the service library (perm_mng_service) hands perm_mng_api for a
// profile whose transport is embedded: the service itself, and how to close
// the calling thread's store as the process ends. perm_mng_api loads that
// library only then, so a host in daemon mode never maps Qt SQL or the
// store's code.
struct SEmbeddedService
{
    boost::shared_ptr<CPermMngApi> service;
    std::function<void()> close;
};

// The library's entry point, exported with C linkage so that it is found by
// this name; profile is UTF-8. Both libraries are built together, so the C++
// types it fills are the same on both sides.
using FCreateEmbeddedService = void (*)(const char *profile, SEmbeddedService *made);
constexpr const char kCreateEmbeddedService[] = "perm_mng_service_create";

} // namespace tqm_service

#endif
