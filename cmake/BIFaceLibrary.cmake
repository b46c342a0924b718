# bi_face_library(NAME HEADERS HEADER... SOURCES SOURCE...)
#
# One of the face engine's shared libraries: its public headers (named
# without their folder) in include/face_engine/ beside its export header
# NAME_export.h, whose macro exports while NAME_BUILDING is defined, and
# installed with the "face" component.
function(bi_face_library name)
    cmake_parse_arguments(L "" "" "HEADERS;SOURCES" ${ARGN})
    set(headers ${name}_export.h ${L_HEADERS})
    list(TRANSFORM headers PREPEND ${PROJECT_SOURCE_DIR}/include/face_engine/)
    add_library(${name} SHARED ${headers} ${L_SOURCES})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    string(TOUPPER ${name}_BUILDING building)
    target_compile_definitions(${name} PRIVATE ${building})
    bi_install_library(${name} face)
endfunction()
