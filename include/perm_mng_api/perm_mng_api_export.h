#ifndef PERM_MNG_API_EXPORT_H
#define PERM_MNG_API_EXPORT_H

#if defined(_WIN32)
#  if defined(PERM_MNG_API_BUILDING)
#    define PERM_MNG_API_EXPORT __declspec(dllexport)
#  elif defined(PERM_MNG_API_STATIC)
     // A stand-in linked into the program itself (the tests' service double).
#    define PERM_MNG_API_EXPORT
#  else
#    define PERM_MNG_API_EXPORT __declspec(dllimport)
#  endif
#else
#  define PERM_MNG_API_EXPORT __attribute__((visibility("default")))
#endif

#endif
