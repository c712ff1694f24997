# Every .cpp file below the given folders.
function(velk_sources result)
    list(TRANSFORM ARGN APPEND "/*.cpp" OUTPUT_VARIABLE patterns)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${patterns})
    list(TRANSFORM sources REPLACE "^\\./" "")
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# Marks targets as code that runs on the base station.
function(velk_product_code)
    foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    endforeach()
endfunction()
