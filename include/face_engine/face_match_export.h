/*
 * On Windows, FACE_MATCH_BUILDING switches marked declarations from import to export; other
 * platforms give them default visibility.
 */
#ifndef FACE_MATCH_EXPORT_H
#define FACE_MATCH_EXPORT_H

#if defined(_WIN32)
#  if defined(FACE_MATCH_BUILDING)
#    define FACE_MATCH_EXPORT __declspec(dllexport)
#  else
#    define FACE_MATCH_EXPORT __declspec(dllimport)
#  endif
#else
#  define FACE_MATCH_EXPORT __attribute__((visibility("default")))
#endif

#endif
