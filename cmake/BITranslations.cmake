# bi_add_translations(NAME COMPONENT COMP TS_FILES TS... SOURCES PATH...)
#
# Compiles each NAME_<lang>.ts with lrelease into translations/ of the build
# tree (a product home) as part of the build, and installs the .qm files with
# COMPONENT. The .ts files are edited with Qt Linguist and refreshed from the
# sources by the target NAME_lupdate; an ordinary build never rewrites them.
function(bi_add_translations name)
    cmake_parse_arguments(T "" "COMPONENT" "TS_FILES;SOURCES" ${ARGN})
    set(ts_files)
    foreach(ts IN LISTS T_TS_FILES)
        get_filename_component(ts ${ts} ABSOLUTE)
        list(APPEND ts_files ${ts})
    endforeach()
    set_source_files_properties(${ts_files} PROPERTIES OUTPUT_LOCATION ${BI_TRANSLATIONS_BUILD_DIR})
    qt5_add_translation(qm_files ${ts_files})
    add_custom_target(${name}_translations ALL DEPENDS ${qm_files})
    install(FILES ${qm_files} DESTINATION ${BI_TRANSLATIONS_INSTALL_DIR} COMPONENT ${T_COMPONENT})

    set(sources)
    foreach(source IN LISTS T_SOURCES)
        get_filename_component(source ${source} ABSOLUTE)
        list(APPEND sources ${source})
    endforeach()
    add_custom_target(${name}_lupdate
        COMMAND Qt5::lupdate -locations relative -no-obsolete ${sources} -ts ${ts_files}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        COMMENT "Refreshing the texts of ${name} in its .ts files"
        VERBATIM)
endfunction()
