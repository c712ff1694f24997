# The board: 32-bit MIPS, little-endian, Linux with glibc. Debian's cross compiler brings the C and C++
# libraries; the others (codecs, JPEG, and what the unit tests use) are unpacked under build/sysroot-mipsel
# by the scripts, and are found there through pkg-config and CMake's search roots alike.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

get_filename_component(velk_target_libraries "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-mipsel" ABSOLUTE)
set(velk_target_library_dirs
    ${velk_target_libraries}/usr/lib/mipsel-linux-gnu ${velk_target_libraries}/lib/mipsel-linux-gnu)

set(CMAKE_FIND_ROOT_PATH ${velk_target_libraries} /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Headers that Debian keeps by architecture, such as libjpeg's jconfig.h.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${velk_target_libraries}/usr/include/mipsel-linux-gnu)

set(ENV{PKG_CONFIG_LIBDIR} "${velk_target_libraries}/usr/lib/mipsel-linux-gnu/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${velk_target_libraries}")

# Shared libraries find the ones they need in the same folders, at link time and under the emulator.
list(JOIN velk_target_library_dirs ":" velk_library_path)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${velk_library_path}")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L /usr/mipsel-linux-gnu -E LD_LIBRARY_PATH=${velk_library_path})
