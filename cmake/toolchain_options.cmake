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
