# Installation and the Debian package.
#
#   bin/tarnlink, bin/tarnlink-nodesim
#   lib[/<multiarch>]/tarnlink/libOrvRijnDael.so   the cipher library, private to the program;
#                                                  the program's RUNPATH points there, and it
#                                                  loads the library by that absolute path
#   libexec/tarnlink/tarnlink-neigh                the ARP entry helper, which the program
#                                                  finds by that path from its own directory;
#                                                  the package's postinst makes it
#                                                  root:tarnlink 0750 with cap_net_admin
#   share/applications/tarnlink.desktop, share/icons/hicolor/scalable/apps/tarnlink.svg
#   share/man/man1/tarnlink.1.gz, share/bash-completion/completions/tarnlink
include(GNUInstallDirs)

set(TARNLINK_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/tarnlink")
file(RELATIVE_PATH TARNLINK_BIN_TO_PRIVATE "/${CMAKE_INSTALL_BINDIR}" "/${TARNLINK_PRIVATE_LIBDIR}")
set_target_properties(tarnlink PROPERTIES INSTALL_RPATH "$ORIGIN/${TARNLINK_BIN_TO_PRIVATE}")
# The program loads the cipher library by its absolute path there (never by a bare name).
target_compile_definitions(tarnlink_core PRIVATE TARNLINK_PRIVATE_LIB_FROM_BIN="${TARNLINK_BIN_TO_PRIVATE}")
# And it runs the ARP entry helper from its directory (never found through PATH).
set(TARNLINK_NEIGH_DIR "${CMAKE_INSTALL_LIBEXECDIR}/tarnlink")
file(RELATIVE_PATH TARNLINK_BIN_TO_NEIGH "/${CMAKE_INSTALL_BINDIR}" "/${TARNLINK_NEIGH_DIR}")
target_compile_definitions(tarnlink_core PRIVATE TARNLINK_NEIGH_FROM_BIN="${TARNLINK_BIN_TO_NEIGH}")

install(TARGETS tarnlink tarnlink-nodesim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS OrvRijnDael LIBRARY DESTINATION ${TARNLINK_PRIVATE_LIBDIR})
install(TARGETS tarnlink-neigh RUNTIME DESTINATION ${TARNLINK_NEIGH_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(FILES data/tarnlink.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/tarnlink.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/completion/tarnlink DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Manual pages are installed compressed, as Debian's do.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tarnlink.1.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/doc/tarnlink.1 > ${CMAKE_BINARY_DIR}/tarnlink.1.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/doc/tarnlink.1
                   VERBATIM)
add_custom_target(tarnlink_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/tarnlink.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/tarnlink.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Locate, configure, upgrade and encrypt networked door-access nodes")
set(CPACK_PACKAGE_DESCRIPTION "Tarnlink finds door-access controllers on the local network, shows their details,
configures their IP settings, warm and cold starts them, upgrades their firmware from
Intel HEX or S-record files and sets their traffic key; from its window or from scripts.
Includes tarnlink-nodesim, a simulated node for trying it without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarnlink maintainers <maintainers@tarnlink.invalid>")
# The libraries the programs link come from dpkg-shlibdeps; the rest is named here: the
# postinst's addgroup (adduser) and setcap (libcap2-bin), and ip (iproute2), with which a
# user looks at the temporary entries (the README's `ip neigh show proto 84`).
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcap2-bin, iproute2")
# The group and the helper's owner, mode and capability (see cmake/debian/postinst.in).
set(TARNLINK_NEIGH_INSTALLED "${CPACK_PACKAGING_INSTALL_PREFIX}/${TARNLINK_NEIGH_DIR}/tarnlink-neigh")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/postinst.in ${CMAKE_BINARY_DIR}/debian/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
