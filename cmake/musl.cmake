# The statically linked program of the release tarballs is linked against
# musl, the C library of Debian's musl-dev for the architecture built for,
# unpacked from the archive into a directory of its own (packaging/sysroot,
# which makes it here when it is not there yet) and never installed. The
# compiler stays the one of the build, glibc's: its C++ headers and its
# runtime objects serve, while every C header and the C library come from
# musl.
#
# musl_program(TARGET) compiles and links TARGET so.

set(arch "${COMPARE_DATES_ARCH}")
if(NOT arch)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
endif()
# Where the archive of this machine's Debian release has no musl for the
# architecture, packaging/sysroot says so in one line, which is the build's
# error.
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/packaging/sysroot" ${arch} --existing
    OUTPUT_VARIABLE COMPARE_DATES_MUSL OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE said ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${said}")
endif()
# musl names its directories by its own triplet, such as arm-linux-musleabihf.
file(GLOB libc "${COMPARE_DATES_MUSL}/usr/lib/*musl*/libc.a")
get_filename_component(musl_lib "${libc}" DIRECTORY)
get_filename_component(triplet "${musl_lib}" NAME)

# Of the compiler's own header directories, those of libstdc++ and of gcc
# itself, which come with the compiler, not with a C library.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" _ "${search}")
string(REGEX REPLACE "\n" ";" directories "${CMAKE_MATCH_1}")
set(musl_compile_options -nostdinc)
foreach(directory IN LISTS directories)
    string(STRIP "${directory}" directory)
    file(REAL_PATH "${directory}" directory)
    if(directory MATCHES "/c\\+\\+/|/gcc(-cross)?/[^/]+/[^/]+/include$")
        list(APPEND musl_compile_options "SHELL:-isystem ${directory}")
    endif()
endforeach()
# libstdc++'s headers for a glibc target ask the C library's version with a
# macro that only glibc defines.
list(APPEND musl_compile_options "SHELL:-isystem ${COMPARE_DATES_MUSL}/usr/include/${triplet}" "-D__GLIBC_PREREQ(a,b)=0")

# A static position-independent executable, which musl's rcrt1.o starts
# itself: no loader, so no interpreter either, which armhf's gcc would add.
# -B finds musl's start files before glibc's; the compiler's runtime is
# linked, as a C program's is, with libgcc.a for what the processor lacks.
set(musl_link_options -nodefaultlibs -static-pie LINKER:--no-dynamic-linker LINKER:-z,text "-B${musl_lib}/")
set(musl_libraries -Wl,--start-group "${libc}" -lgcc -Wl,--end-group)

function(musl_program target)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${musl_compile_options})
    target_link_options(${target} PRIVATE ${musl_link_options})
    target_link_libraries(${target} PRIVATE ${musl_libraries})
    # A sysroot made anew, with another musl, relinks the program; its own
    # dpkg database says what the program took from it.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${libc}")
    set_property(TARGET ${target} PROPERTY COMPARE_DATES_SYSROOT "${COMPARE_DATES_MUSL}")
endfunction()
