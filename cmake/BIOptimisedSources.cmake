# bi_optimised_sources(SOURCE... [THIRD_PARTY SOURCE...])
#
# Sources whose loops run over many pixels or templates are compiled with
# optimisation even in debug builds: unoptimised, the face engine takes
# seconds a face, and the tests and benchmarks look at thousands. Those
# named after THIRD_PARTY are where dlib's templates are instantiated: in
# sanitizer builds they stay uninstrumented, as dlib's own library is, and
# the sanitizers watch the rest. Instrumented, the network's templates take
# more than 10 GB to compile, and the face detector runs eight times slower
# (tst_liveness's clips: past 2,400 s on a busy machine, 320 s without).
# The properties hold in the calling directory.
function(bi_optimised_sources)
    cmake_parse_arguments(O "" "" "THIRD_PARTY" ${ARGN})
    if(MSVC)
        return()
    endif()
    set_source_files_properties(${O_UNPARSED_ARGUMENTS} ${O_THIRD_PARTY} PROPERTIES
        COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O2>")
    if(BI_SANITIZE AND O_THIRD_PARTY)
        set_property(SOURCE ${O_THIRD_PARTY} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=address,undefined)
    endif()
endfunction()
