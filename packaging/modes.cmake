# Run by CPack before it packs the staged files and again once it has made
# the package, so that no mode in the package depends on the umask of the
# build. Before, it gives the staged directories, which CPack makes with the
# umask's modes, the 0755 of Debian's own; files have their modes from the
# install already. After, it patches the members of the .deb's ar archive,
# which CPack gives the modes their files had on disk, to the 0644 that
# Debian's own tools write.
if(NOT CPACK_PACKAGE_FILES)
    file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(SIZE "${package}" end)
    # Past the archive's magic line, each member has a header of 60 bytes:
    # its mode at 40, its size at 48, and data padded to an even length.
    set(header 8)
    while(header LESS end)
        math(EXPR mode_at "${header} + 40")
        math(EXPR size_at "${header} + 48")
        file(READ "${package}" size OFFSET ${size_at} LIMIT 10)
        string(STRIP "${size}" size)
        execute_process(
            COMMAND sh -c "printf '100644  ' | dd of=\"$0\" bs=1 seek=\"$1\" conv=notrunc status=none"
                    "${package}" ${mode_at}
            COMMAND_ERROR_IS_FATAL ANY
        )
        math(EXPR header "${header} + 60 + ${size} + ${size} % 2")
    endwhile()
endforeach()
