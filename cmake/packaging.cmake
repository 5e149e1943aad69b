# Installation and the Debian package.
#
#   cmake --install build/release --prefix /usr/local   (or: make install)
#   cd build/release && cpack -G DEB                     (or: make package)
#
# Both programs go to bin, their manual pages to share/man/man1, and the
# README, the LICENSE and the examples (the sample node's configuration and
# the cron, systemd and logrotate files) to share/doc/zamp.
include(GNUInstallDirs)

install(TARGETS zamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/zamp.1 man/zampmsg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/zamp.cfg examples/squish.cfg examples/areas.bbs examples/echotoss.log
              examples/zamp.cron examples/zamp.service examples/zamp.timer
              examples/zamp.logrotate
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME zamp)
set(CPACK_PACKAGE_VENDOR "The ZAMP developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "collects the echomail addressed to you into one personal area")
set(CPACK_PACKAGE_DESCRIPTION
    "zamp runs after the FidoNet mail tosser and copies, moves or lists the
echomail addressed to the system's user into one personal area. It reads
Squish bases and *.MSG directories, the tosser's squish.cfg, areas.bbs and
echotoss.log. zampmsg lists, shows, writes and checks the same areas.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The ZAMP developers")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(ZAMP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZAMP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)
