# The folders of the DLLs that the Windows programs load besides their own:
# Qt's, log4cplus's, libsodium's, OpenCV's (with the face engine) and the
# compiler's runtime. Tests under Wine find them through BI_WINE_DLL_PATH
# (tools/windows/wine-run.sh); the installer's tree looks for the imports of
# its programs in them.
set(BI_RUNTIME_DLL_DIRS)
foreach(target Qt5::Core log4cplus::log4cplus opencv_core)
    if(NOT TARGET ${target})
        continue()
    endif()
    get_target_property(location ${target} IMPORTED_LOCATION_RELEASE)
    if(location)
        get_filename_component(folder ${location} DIRECTORY)
        list(APPEND BI_RUNTIME_DLL_DIRS ${folder})
    endif()
endforeach()
if(SODIUM_PREFIX)
    list(APPEND BI_RUNTIME_DLL_DIRS ${SODIUM_PREFIX}/bin)
endif()
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE location OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${location}")
        get_filename_component(folder ${location} DIRECTORY)
        list(APPEND BI_RUNTIME_DLL_DIRS ${folder})
    endif()
endforeach()
list(REMOVE_DUPLICATES BI_RUNTIME_DLL_DIRS)
# Qt's own plugins (platforms, sqldrivers) beside its bin folder.
get_filename_component(BI_QT_PLUGIN_DIR ${Qt5_DIR}/../../../plugins ABSOLUTE)
# For tools/windows/deploy.sh: one "dll DIR" line per folder, then Qt's plugins.
set(lines)
foreach(folder IN LISTS BI_RUNTIME_DLL_DIRS)
    string(APPEND lines "dll ${folder}\n")
endforeach()
string(APPEND lines "qtplugins ${BI_QT_PLUGIN_DIR}\n")
file(WRITE ${CMAKE_BINARY_DIR}/windows-runtime.txt "${lines}")
# Fonts for the offscreen platform under Wine, CJK ones among them, in one
# folder: Qt reads the folder's files, not its subfolders.
if(CMAKE_CROSSCOMPILING)
    set(BI_WINE_FONT_DIR ${CMAKE_BINARY_DIR}/fonts)
    file(GLOB_RECURSE fonts /usr/share/fonts/truetype/*.ttf /usr/share/fonts/truetype/*.ttc)
    file(COPY ${fonts} DESTINATION ${BI_WINE_FONT_DIR})
endif()
