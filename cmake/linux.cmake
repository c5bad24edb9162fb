# Cross-builds for the Debian architecture COMPARE_DATES_ARCH (arm64, armhf,
# i386, ...), whose GNU type COMPARE_DATES_GNU_TYPE names, with Debian's
# cross toolchain (g++-<GNU type>), as any Debian cross build does: the
# dynamically linked program links against the toolchain's C library, in
# /usr/<GNU type>, and qemu-user runs what the build makes.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT COMPARE_DATES_ARCH OR NOT COMPARE_DATES_GNU_TYPE)
    message(FATAL_ERROR "Name the Debian architecture to build for and its GNU type: "
                        "-DCOMPARE_DATES_ARCH=arm64 -DCOMPARE_DATES_GNU_TYPE=aarch64-linux-gnu")
endif()
# The compiler checks run this file again, in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COMPARE_DATES_ARCH COMPARE_DATES_GNU_TYPE)

set(GNU_TYPE ${COMPARE_DATES_GNU_TYPE})
string(REGEX REPLACE "-.*" "" GNU_CPU "${GNU_TYPE}")
set(CMAKE_SYSTEM_PROCESSOR ${GNU_CPU})
set(CMAKE_C_COMPILER ${GNU_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${GNU_TYPE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${GNU_TYPE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user names two processors its own way.
set(qemu_cpu ${GNU_CPU})
if(GNU_CPU MATCHES "^i[3-6]86$")
    set(qemu_cpu i386)
elseif(GNU_CPU STREQUAL "powerpc64le")
    set(qemu_cpu ppc64le)
endif()
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu_cpu})
