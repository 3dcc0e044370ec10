# A Debian package of what `cmake --install` puts in place, with the Debian-only component that a
# plain install leaves out: cpack -G DEB in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clockwatch)
set(CPACK_PACKAGE_VENDOR "The clockwatch developers")
set(CPACK_PACKAGE_CONTACT "The clockwatch developers <clockwatch@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small clock and stopwatch with a Japanese user interface")
# Lines of the long description stay under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
  "One small window that is either a clock, showing the local time to the
second, or a stopwatch counting whole seconds with one start and stop button.
Its user interface is in Japanese.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries come from the binary itself; the Japanese face and Wayland support are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-ipafont-gothic)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
# One package of every component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
