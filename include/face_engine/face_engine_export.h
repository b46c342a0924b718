/*
 * Exports marked declarations from the Windows library being built, imports them elsewhere, and
 * makes them visible on other platforms.
 */
#ifndef FACE_ENGINE_EXPORT_H
#define FACE_ENGINE_EXPORT_H

#if defined(_WIN32)
#  if defined(FACE_ENGINE_BUILDING)
#    define FACE_ENGINE_EXPORT __declspec(dllexport)
#  else
#    define FACE_ENGINE_EXPORT __declspec(dllimport)
#  endif
#else
#  define FACE_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#endif
