# Cross-compiling for Windows x86-64 with MinGW-w64 (GCC, posix threads).
# The libraries' prefixes come in CMAKE_PREFIX_PATH; programs built here
# run under Wine through tools/windows/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BI_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BI_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BI_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${BI_MINGW_HOST}-windres)

# The cross-built libraries' prefixes are roots of their own.
set(CMAKE_FIND_ROOT_PATH /usr/${BI_MINGW_HOST} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
