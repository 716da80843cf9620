# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE): what differs between the packages.
if(CPACK_GENERATOR STREQUAL "ZIP")
    # The self-update extracts this over the program folder: the program folder's contents at the
    # top, with no folder around them and none of the Debian package's own files.
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-update")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
    # Unpacks into a folder of its own, named like the archive.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(CPACK_GENERATOR STREQUAL "DEB")
    # The program folder under /opt/orvane; the desktop's files at their absolute places.
    set(CPACK_PACKAGING_INSTALL_PREFIX /opt/orvane)
    set(CPACK_INSTALL_PREFIX /opt/orvane)
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
