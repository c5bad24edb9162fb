# The package's Depends, for a cross build. The cross toolchain's C library
# (libc6-<arch>-cross) gives dpkg-shlibdeps only a shlibs file, which names
# libc6:<arch> at the toolchain's own version: far newer than the program
# needs, and with an architecture that no Depends field has. The library's
# own versioned symbols say what libc6's symbols file would say on that
# architecture. They are written as such a file into a package directory of
# this build's, beside copies of the library and its loader, where
# dpkg-shlibdeps finds them before the cross package. A copy, not a link: a
# link would lead it back there.
set(cross_libc "${CMAKE_CURRENT_BINARY_DIR}/libc6")
file(REMOVE_RECURSE "${cross_libc}")
file(MAKE_DIRECTORY "${cross_libc}/lib" "${cross_libc}/DEBIAN")
file(GLOB libraries "/usr/${GNU_TYPE}/lib/libc.so.6" "/usr/${GNU_TYPE}/lib/ld*.so.*")
if(NOT libraries)
    message(FATAL_ERROR "No C library in /usr/${GNU_TYPE}/lib: as root, packaging/setup release ${COMPARE_DATES_ARCH}")
endif()
set(symbols "")
foreach(library IN LISTS libraries)
    get_filename_component(soname "${library}" NAME)
    file(COPY_FILE "${library}" "${cross_libc}/lib/${soname}")
    execute_process(COMMAND "${CMAKE_OBJDUMP}" -T "${library}" OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    # "ADDRESS FLAGS SECTION SIZE VERSION NAME", the version in parentheses
    # where it is not the default one; what is undefined is another's.
    string(REGEX MATCHALL "\n[0-9a-f]+ [^\n]*[ \t]\\(?GLIBC_[0-9.]+\\)?[ \t]+[^\n]+" lines "${dynamic}")
    string(APPEND symbols "${soname} libc6 #MINVER#\n")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "\\*UND\\*" AND line MATCHES "[ \t]\\(?GLIBC_([0-9.]+)\\)?[ \t]+([^ \t]+)$")
            string(APPEND symbols " ${CMAKE_MATCH_2}@GLIBC_${CMAKE_MATCH_1} ${CMAKE_MATCH_1}\n")
        endif()
    endforeach()
endforeach()
file(WRITE "${cross_libc}/DEBIAN/symbols" "${symbols}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${cross_libc}/lib")
