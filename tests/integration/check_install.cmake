# cmake -DBUILD_DIR=build -P check_install.cmake
string(RANDOM LENGTH 8 suffix)
set(prefix "${BUILD_DIR}/test-install-${suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${result}")
endif()
foreach(expected orvane _internal)
    if(NOT EXISTS "${prefix}/${expected}")
        message(FATAL_ERROR "missing from the packaged build: ${expected}")
    endif()
endforeach()
if(NOT IS_DIRECTORY "${prefix}/_internal")
    message(FATAL_ERROR "_internal is not a folder")
endif()
# An update copies the whole package over the program folder, so a package never carries what
# belongs to the user or to a running update.
file(GLOB shipped RELATIVE "${prefix}" "${prefix}/*")
foreach(name IN LISTS shipped)
    string(TOLOWER "${name}" name)
    if(name MATCHES "^server_config\\.json" OR name MATCHES
       "^(update_history\\.txt|_update_install\\.(log|bat|vbs)|_update_setup\\.log|_update_done\\.signal|_restart\\.(log|bat|vbs|sh)|update_temp|manager_logs|server|steamcmd|backups)$")
        message(FATAL_ERROR "the packaged build carries a file of the user's: ${name}")
    endif()
endforeach()
file(REMOVE_RECURSE "${prefix}")
