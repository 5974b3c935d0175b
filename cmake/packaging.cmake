# Installation and the Debian package.
#
#   bin/tarnlink, bin/tarnlink-nodesim
#   lib[/<multiarch>]/tarnlink/libOrvRijnDael.so   the cipher library, private to the program;
#                                                  the program's RUNPATH points there, and it
#                                                  loads the library by that absolute path
#   share/applications/tarnlink.desktop, share/icons/hicolor/scalable/apps/tarnlink.svg
#   share/man/man1/tarnlink.1.gz, share/bash-completion/completions/tarnlink
include(GNUInstallDirs)

set(TARNLINK_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/tarnlink")
file(RELATIVE_PATH TARNLINK_BIN_TO_PRIVATE "/${CMAKE_INSTALL_BINDIR}" "/${TARNLINK_PRIVATE_LIBDIR}")
set_target_properties(tarnlink PROPERTIES INSTALL_RPATH "$ORIGIN/${TARNLINK_BIN_TO_PRIVATE}")
# The program loads the cipher library by its absolute path there (never by a bare name).
target_compile_definitions(tarnlink_core PRIVATE TARNLINK_PRIVATE_LIB_FROM_BIN="${TARNLINK_BIN_TO_PRIVATE}")

install(TARGETS tarnlink tarnlink-nodesim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS OrvRijnDael LIBRARY DESTINATION ${TARNLINK_PRIVATE_LIBDIR})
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
# The libraries the programs link come from dpkg-shlibdeps; the tools the program runs are
# named here: arp (net-tools) for the temporary address entries, ip (iproute2).
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "net-tools, iproute2")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
