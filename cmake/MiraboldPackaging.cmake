# The Debian package of the client: `cpack --config <build>/CPackConfig.cmake`
# after building the programs (packaging/check-debian-package does both and
# checks the result). It holds the default install component only; the
# server's install rule is excluded from it.

set(MIRABOLD_DEBIAN_RELEASE 1 CACHE STRING "Debian revision of the package (the part after the dash)")

# Debian's own documents of the package: the copyright and the changelog,
# compressed the way the manual pages are.
set(MIRABOLD_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/mirabold)
set(changelog ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog > ${changelog}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
    VERBATIM)
add_custom_target(mirabold_debian_docs ALL DEPENDS ${changelog})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${changelog} DESTINATION ${MIRABOLD_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME mirabold)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirabold)
set(CPACK_PACKAGE_VENDOR Mirabold)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Mirabold <packaging@mirabold.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send large files and keep them in online storage")
set(CPACK_PACKAGE_DESCRIPTION
    "Mirabold's desktop client lives in the system tray and sends large files
to e-mail recipients or uploads them into folders of the Mirabold online
storage. Folders are zipped first; files travel over HTTPS in chunks, and
an interrupted transfer resumes where the service stands, also after a
restart of the client.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://mirabold.example/)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Release builds keep their symbol tables; the package does not need them.
set(CPACK_STRIP_FILES ON)
# Directories CPack creates itself follow the umask otherwise.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MIRABOLD_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries (Qt's platform plugins among them, in libqt5gui5) come from
# dpkg-shlibdeps; the icon theme only makes the launcher's icon show.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
