# cmake -DFOLDER=dir [-DRUNTIME=dir] -DACTION=prepare|check -P temp_folder.cmake
# The tests' temporary folder (TMPDIR of every test): emptied before a run, and after it a run
# fails when a test left anything there. RUNTIME is their XDG_RUNTIME_DIR, private to the user.
if(ACTION STREQUAL "prepare")
    file(REMOVE_RECURSE "${FOLDER}" "${RUNTIME}")
    file(MAKE_DIRECTORY "${FOLDER}" "${RUNTIME}")
    file(CHMOD "${RUNTIME}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    return()
endif()
# A simulated server that outlived its test (its folder already gone) is ended, and named, so
# that runs on a shared machine do not pile them up.
find_program(PKILL pkill)
if(PKILL AND NOT WIN32)
    execute_process(COMMAND pgrep -a -f "${FOLDER}/" OUTPUT_VARIABLE stray OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(stray)
        message(WARNING "Ended processes that tests left running from ${FOLDER}:\n${stray}")
        execute_process(COMMAND "${PKILL}" -KILL -f "${FOLDER}/")
    endif()
endif()
file(GLOB left LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*" "${FOLDER}/.*")
if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "Tests left these in their temporary folder ${FOLDER}:\n  ${names}\n"
                        "Every test removes what it made, also when it fails.")
endif()
