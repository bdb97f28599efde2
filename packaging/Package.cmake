# The Debian package, made by `cpack` from a build tree's install rules: the bundle in
# /opt/Quorvel, and its units, polkit rule, desktop entry and icon where the system looks for them.
# scripts/package makes it from a Release build; the container suite from the build it tests.

find_program(QUORVEL_DPKG dpkg)
if(NOT QUORVEL_DPKG)
  message(STATUS "No dpkg: no Debian package")
  return()
endif()
execute_process(COMMAND ${QUORVEL_DPKG} --print-architecture OUTPUT_VARIABLE QUORVEL_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(QUORVEL_PACKAGE_MAINTAINER "Tarnwyk <packages@tarnwyk.com>" CACHE STRING "The Debian package's maintainer")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Tarnwyk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
# The filter service accepts the application only from here, and only while every folder and file
# of the bundle is root's and writable by no one else.
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/Quorvel)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_STRIP_FILES ON)

# The version the update check compares: the release, then its build number.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORVEL_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUORVEL_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_FILE_NAME quorvel_${PROJECT_VERSION}-${QUORVEL_BUILD_NUMBER}_${QUORVEL_PACKAGE_ARCHITECTURE}.deb)
set(QUORVEL_PACKAGE_FILE ${CPACK_OUTPUT_FILE_PREFIX}/${CPACK_DEBIAN_FILE_NAME})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries from what the programs link; the tools the daemon and its units run by path beside them
# (iptables, systemctl, kill); polkit for the password prompt that switches the filter on and off.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iptables, systemd, procps")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "polkitd")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-application network monitor and firewall")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvel shows how much traffic each application uses, lets you allow or block
each one, keeps per-network and user profiles with data limits and lockdown,
and switches them by network and weekly schedule.
.
A filter service, started through systemd once you approve it in Quorvel,
judges every new network flow by the verdicts you set. While Quorvel is not
running, traffic passes.")

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Moves the system's files out of the bundle into their places and adds the package's documents.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/SystemPlaces.cmake)
set(CPACK_QUORVEL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

include(CPack)
