/*
 * Lets marked declarations cross the library boundary: dllexport while building on Windows,
 * dllimport for users, default visibility elsewhere.
 */
#ifndef PUB_LOGGER_API_EXPORT_H
#define PUB_LOGGER_API_EXPORT_H

#if defined(_WIN32)
#  if defined(PUB_LOGGER_API_BUILDING)
#    define PUB_LOGGER_API_EXPORT __declspec(dllexport)
#  else
#    define PUB_LOGGER_API_EXPORT __declspec(dllimport)
#  endif
#else
#  define PUB_LOGGER_API_EXPORT __attribute__((visibility("default")))
#endif

#endif
