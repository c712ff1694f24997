# What the persistent directory of the board holds: the two programs, which the start script runs from
# there, and the web folder with its pages and language texts. The start script itself, the settings and
# the device's identity are made on the board.
foreach(program callhub voxpipe)
    if(TARGET ${program})
        install(TARGETS ${program} DESTINATION .)
    endif()
endforeach()
install(DIRECTORY html/ DESTINATION html)
