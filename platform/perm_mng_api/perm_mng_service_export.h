#ifndef PERM_MNG_SERVICE_EXPORT_H
#define PERM_MNG_SERVICE_EXPORT_H

// The service core's library (perm_mng_service): the store and its parts,
// linked by the daemon, the tools and the tests, and loaded at run time by
// perm_mng_api for the embedded transport. Its headers are not installed.
#if defined(_WIN32)
#  if defined(PERM_MNG_SERVICE_BUILDING)
#    define PERM_MNG_SERVICE_EXPORT __declspec(dllexport)
#  else
#    define PERM_MNG_SERVICE_EXPORT __declspec(dllimport)
#  endif
#else
#  define PERM_MNG_SERVICE_EXPORT __attribute__((visibility("default")))
#endif

#endif
