# cmake -DFOLDER=dir [-DRUNTIME=dir] -DACTION=prepare|check -P temp_folder.cmake
# The tests' temporary folder (TMPDIR of every test): emptied before a run, and after it a run
# fails when a test left anything there. RUNTIME is their XDG_RUNTIME_DIR, private to the user.
if(ACTION STREQUAL "prepare")
    file(REMOVE_RECURSE "${FOLDER}" "${RUNTIME}")
    file(MAKE_DIRECTORY "${FOLDER}" "${RUNTIME}")
    file(CHMOD "${RUNTIME}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    return()
endif()
file(GLOB left LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*" "${FOLDER}/.*")
if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "Tests left these in their temporary folder ${FOLDER}:\n  ${names}\n"
                        "Every test removes what it made, also when it fails.")
endif()
