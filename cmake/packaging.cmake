# The packages of a build (`cmake --build <build> --target package`), in <build>/packages/:
#   orvane-<version>-linux-<arch>-update.zip  what the self-update installs: `orvane` and `_internal/`
#                                             at the top of the archive, nothing else
#   orvane-<version>-linux-<arch>.tar.gz      the same program folder, to unpack anywhere and run
#   orvane_<version>_<arch>.deb               the program under /opt/orvane, with its menu entry,
#                                             icons, AppStream metadata, manual page, command link
#                                             and systemd user unit
# The program folder is the install component `program` (the default component); what only the
# Debian package carries is the component `system`, left out of a plain `cmake --install`.

set(linux_dir ${PROJECT_SOURCE_DIR}/resources/linux)
set(stage ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${stage})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${linux_dir}/orvane.1)

function(orvane_xml_text variable text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# The Debian package must name a maintainer with a mail address: the build option, else the
# maker with the feedback address when that is a mail address, else an address in the reserved
# domain .invalid, which says plainly that this build names no maintainer.
set(ORVANE_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer field of the .deb (Name <address>); empty: from the maker's identity")
if(ORVANE_PACKAGE_MAINTAINER)
    set(maintainer "${ORVANE_PACKAGE_MAINTAINER}")
else()
    set(maintainer_name "${ORVANE_MAKER_NAME}")
    if(NOT maintainer_name)
        set(maintainer_name "Orvane")
    endif()
    set(maintainer_address "maintainer@orvane.invalid")
    if(ORVANE_FEEDBACK_URL MATCHES "^mailto:([^?]+)")
        set(maintainer_address "${CMAKE_MATCH_1}")
    endif()
    set(maintainer "${maintainer_name} <${maintainer_address}>")
endif()

# Dates honour SOURCE_DATE_EPOCH, so a rebuild of the same sources gives the same packages.
string(TIMESTAMP ORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP ORVANE_RELEASE_YEAR "%Y" UTC)

# AppStream metadata: the maker's rows only where the build names them; AppStream takes web
# addresses only, so a mail address for feedback stays out.
set(ORVANE_METAINFO_IDENTITY "")
set(metainfo_rows "developer_name:ORVANE_MAKER_NAME" "url type=\"homepage\":ORVANE_HOMEPAGE_URL")
if(ORVANE_FEEDBACK_URL MATCHES "^https?://")
    list(APPEND metainfo_rows "url type=\"contact\":ORVANE_FEEDBACK_URL")
endif()
foreach(row IN LISTS metainfo_rows)
    string(REGEX MATCH "^([^:]+):(.+)$" ignored "${row}")
    set(tag "${CMAKE_MATCH_1}")
    set(option "${CMAKE_MATCH_2}")
    if(${option})
        orvane_xml_text(text "${${option}}")
        string(REGEX REPLACE " .*" "" closing "${tag}")
        string(APPEND ORVANE_METAINFO_IDENTITY "  <${tag}>${text}</${closing}>\n")
    endif()
endforeach()
configure_file(${linux_dir}/orvane.metainfo.xml.in ${stage}/orvane.metainfo.xml @ONLY)

set(ORVANE_COPYRIGHT_HOLDER "${ORVANE_MAKER_NAME}")
if(NOT ORVANE_COPYRIGHT_HOLDER)
    set(ORVANE_COPYRIGHT_HOLDER "the makers of Orvane")
endif()
set(ORVANE_COPYRIGHT_SOURCE "")
if(ORVANE_HOMEPAGE_URL)
    set(ORVANE_COPYRIGHT_SOURCE "Source: ${ORVANE_HOMEPAGE_URL}\n")
endif()
configure_file(${linux_dir}/copyright.in ${stage}/copyright @ONLY)
set(ORVANE_DEB_MAINTAINER "${maintainer}")
configure_file(${linux_dir}/changelog.in ${stage}/changelog @ONLY)
foreach(file IN ITEMS changelog:changelog.gz ${linux_dir}/orvane.1:orvane.1.gz)
    string(REGEX MATCH "^(.+):([^:]+)$" ignored "${file}")
    set(input "${CMAKE_MATCH_1}")
    if(NOT IS_ABSOLUTE "${input}")
        set(input "${stage}/${input}")
    endif()
    # -n: no name or time in the header, as Debian wants its compressed documents.
    execute_process(COMMAND gzip -9nc INPUT_FILE "${input}" OUTPUT_FILE "${stage}/${CMAKE_MATCH_2}"
                    RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip ${input} failed: ${gzip_result}")
    endif()
endforeach()
file(CREATE_LINK /opt/orvane/orvane ${stage}/orvane SYMBOLIC)
# The user unit, for `systemctl --user enable --now orvane`; the default grace of 30 s.
set(ORVANE_SERVICE_EXEC_START "/usr/bin/orvane --headless")
math(EXPR ORVANE_SERVICE_STOP_TIMEOUT "30 + ${ORVANE_SERVICE_STOP_MARGIN}")
configure_file(${ORVANE_SERVICE_UNIT_TEMPLATE} ${stage}/orvane.service @ONLY)

set(system COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${linux_dir}/system-install.txt DESTINATION _internal RENAME system-install ${system})
install(FILES ${stage}/orvane DESTINATION /usr/bin ${system})
install(FILES ${linux_dir}/orvane.desktop DESTINATION /usr/share/applications ${system})
install(FILES ${stage}/orvane.service DESTINATION /usr/lib/systemd/user ${system})
install(FILES ${stage}/orvane.metainfo.xml DESTINATION /usr/share/metainfo ${system})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION /usr/share/icons ${system})
install(FILES ${stage}/orvane.1.gz DESTINATION /usr/share/man/man1 ${system})
install(FILES ${stage}/copyright ${stage}/changelog.gz DESTINATION /usr/share/doc/orvane ${system})
install(FILES ${linux_dir}/lintian-overrides DESTINATION /usr/share/lintian/overrides RENAME orvane ${system})

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" arch)

set(CPACK_VERBATIM_VARIABLES ON)  # the maker's texts reach CPack as they are, quotes and all
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${ORVANE_MAKER_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Look after a Satisfactory dedicated server")
set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-linux-${arch})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR ZIP TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program system)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generators.cmake)

set(CPACK_DEBIAN_PACKAGE_NAME orvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(ORVANE_HOMEPAGE_URL)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVANE_HOMEPAGE_URL}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs colour emoji and Chinese glyphs; folders and links open through xdg-open;
# SteamCMD is a 32-bit program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lib32gcc-s1, lib32stdc++6")
# The summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Orvane installs and updates one Satisfactory dedicated server through\n"
    "SteamCMD, starts, stops and supervises it (restarting it after a crash),\n"
    "watches it through the game's HTTPS API, backs up its saves, also to a\n"
    "cloud drive, and starts and stops it on a weekly timetable. It lives in\n"
    "the tray and speaks Chinese and English.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")

include(CPack)
