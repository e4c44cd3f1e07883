# Install rules and the Debian package (cpack -G DEB in the build directory):
# the collector in /usr/bin, its systemd unit, its settings file in
# /etc/default, and the README. packaging/debian holds the maintainer scripts.
# The install rules serve the package, which always installs under /usr.
include(GNUInstallDirs)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(ORVANTA_UNIT_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(ORVANTA_UNIT_DOCDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR})
configure_file(${packaging}/orvanta.service.in ${CMAKE_BINARY_DIR}/orvanta.service @ONLY)

install(TARGETS orvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/orvanta.service DESTINATION lib/systemd/system)
install(FILES ${packaging}/orvanta.default DESTINATION /etc/default RENAME orvanta)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "syslog collector for network operations desks")
set(CPACK_PACKAGE_DESCRIPTION "Receives syslog over UDP, TCP and TLS, repairs host names, \
writes every message to a plain-text journal, streams entries to a browser dashboard and sends \
Telegram alerts.")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvanta developers <orvanta@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from the libraries the binary links
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")  # useradd in postinst
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${packaging}/debian/postinst ${packaging}/debian/prerm ${packaging}/debian/postrm
    ${packaging}/debian/conffiles)
include(CPack)
