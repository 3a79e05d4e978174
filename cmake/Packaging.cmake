# Install rules and the Debian packages: `serverorvane` (the headless server, its schema and
# its systemd unit) and `serverorvane-console` (the Qt window, so that a headless host pulls no
# Qt). Build them with `cpack -G DEB` in a build tree.
include(GNUInstallDirs)

install(TARGETS serverorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/sql/schema.sql ${PROJECT_SOURCE_DIR}/sql/demo_data.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/serverorvane/sql COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/serverorvane COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/serverorvane.service
        DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ServerOrvane.ini
        DESTINATION /etc/serverorvane COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/secrets
        DESTINATION /etc/serverorvane COMPONENT server
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
if(TARGET serverorvane-console)
  install(TARGETS serverorvane-console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT console)
endif()

set(CPACK_PACKAGE_NAME serverorvane)
set(CPACK_PACKAGE_VENDOR "ServerOrvane")
set(CPACK_PACKAGE_CONTACT "ServerOrvane maintainers <maintainers@serverorvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Application server between a business database and its mobile app")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server)
if(TARGET serverorvane-console)
  list(APPEND CPACK_COMPONENTS_ALL console)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME serverorvane)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME serverorvane-console)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "serverorvane (= ${PROJECT_VERSION})")
include(CPack)
