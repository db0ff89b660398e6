# Debian packages (cpack -G DEB in a build folder): "draveltows" (the service, its unit, settings and
# maintainer scripts from packaging/) and, when the operator window is built, "draveltows-gui".
include(GNUInstallDirs)
if(NOT TARGET draveltows)
  return()  # the program is left out of this build (DRV_SKIP_DIRS)
endif()

set(DRV_PKG_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(DRV_PKG_GEN ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${DRV_PKG_GEN})
# Debian wants changelogs and manual pages compressed, without time stamps.
foreach(pair "changelog;changelog.Debian.gz" "draveltows.1;draveltows.1.gz" "draveltows-gui.1;draveltows-gui.1.gz")
  list(GET pair 0 src)
  list(GET pair 1 dst)
  execute_process(COMMAND gzip -9nc ${DRV_PKG_DIR}/${src} OUTPUT_FILE ${DRV_PKG_GEN}/${dst})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DRV_PKG_DIR}/${src})
endforeach()

set(doc share/doc/draveltows)
install(TARGETS draveltows RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${DRV_PKG_DIR}/draveltows.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${DRV_PKG_DIR}/DraveltoWS.ini DESTINATION /etc/draveltows COMPONENT server)
install(FILES ${DRV_PKG_GEN}/draveltows.1.gz DESTINATION share/man/man1 COMPONENT server)
install(FILES ${DRV_PKG_DIR}/copyright ${DRV_PKG_GEN}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${doc} COMPONENT server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${doc}/examples COMPONENT server
        FILES_MATCHING PATTERN "*.xml")
install(FILES ${DRV_PKG_DIR}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME draveltows COMPONENT server)
set(components server)

if(TARGET draveltows-gui)
  install(TARGETS draveltows-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
  install(FILES ${DRV_PKG_GEN}/draveltows-gui.1.gz DESTINATION share/man/man1 COMPONENT gui)
  install(FILES ${DRV_PKG_DIR}/copyright ${DRV_PKG_GEN}/changelog.Debian.gz
          DESTINATION share/doc/draveltows-gui COMPONENT gui)
  install(FILES ${DRV_PKG_DIR}/lintian-overrides-gui DESTINATION share/lintian/overrides
          RENAME draveltows-gui COMPONENT gui)
  list(APPEND components gui)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME draveltows)
set(CPACK_PACKAGE_VENDOR "DraveltoWS")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "DraveltoWS maintainers <draveltows@example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME draveltows)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, openssl, init-system-helpers (>= 1.54)")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "tdsodbc, odbc-postgresql")
# CPack indents the lines after the synopsis itself.
set(CPACK_DEBIAN_SERVER_DESCRIPTION "HTTPS SOAP service for customs data
DraveltoWS takes customs data from an ERP system over SOAP 1.1 on HTTPS:
commercial invoices, job orders, cancellations, redress notices and
bonded-warehouse entries. It validates each message, stores it in the
customs database (SQL Server through ODBC, PostgreSQL or SQLite) and answers
with coded messages.
.
This package holds the service program, its systemd unit and its settings.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${DRV_PKG_DIR}/postinst ${DRV_PKG_DIR}/prerm ${DRV_PKG_DIR}/postrm ${DRV_PKG_DIR}/conffiles)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME draveltows-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION net)
set(CPACK_DEBIAN_GUI_DESCRIPTION "operator window of the DraveltoWS customs data service
The window starts and stops the DraveltoWS HTTPS SOAP service, shows its
running console and can close it at a set time of day.")

include(CPack)
