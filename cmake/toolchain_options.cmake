set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

include_directories(${PROJECT_SOURCE_DIR})
add_compile_options(-Wall -Wextra -ffunction-sections -fdata-sections)
# On 32-bit systems too: folders whose entries carry 64-bit inode numbers or offsets are listed, and times
# after 2038 are kept.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
add_link_options(-Wl,--gc-sections)

if(VELK_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Coverage for libFuzzer in all code; only the fuzz targets link its driver.
if(VELK_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The board's firmware files replace the programs alone, so they carry every library but the C library.
if(VELK_SELF_CONTAINED)
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    add_link_options(-static-libstdc++ -static-libgcc)
endif()

# Programs built for another processor run here through the emulator that ctest uses; the same command as a
# script serves the system tests, and a person.
if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    file(WRITE ${PROJECT_BINARY_DIR}/emulator "#!/bin/sh\nexec ${emulator} \"$@\"\n")
    file(CHMOD ${PROJECT_BINARY_DIR}/emulator PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
