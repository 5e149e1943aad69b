# Installation and the Debian package.
#
#   cmake --install build/release --prefix /usr/local   (or: make install)
#   make package   (build/package: prefix /usr, ZAMP_DEBIAN_LAYOUT, cpack -G DEB)
#
# Both programs go to bin, their manual pages (compressed) to share/man/man1,
# the sample node (its configuration, message texts and script) to
# share/zamp/sample-node, and the README and the examples (the sample node's
# configuration, a cron line, the systemd units and the logrotate file) to
# share/doc/zamp. With ZAMP_DEBIAN_LAYOUT, the layout of Debian's FidoNet
# packages: the commented configuration /etc/zamp/zamp.cfg and
# /etc/logrotate.d/zamp (conffiles), the units in /lib/systemd/system (not
# enabled), the copyright file and changelog; the maintainer scripts make the
# FidoNet user ftn and zamp's directories in /var/lib and /var/log.
include(GNUInstallDirs)
option(ZAMP_DEBIAN_LAYOUT "Install the Debian package's layout (configure with prefix /usr)" OFF)

install(TARGETS zamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages compressed as Debian wants them (no time stamp in the gzip
# header, so that a build is repeatable); plain where there is no gzip.
find_program(ZAMP_GZIP gzip)
set(zamp_pages zamp zampmsg)
if(ZAMP_GZIP)
  set(zamp_compressed)
  foreach(page ${zamp_pages})
    set(out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                       COMMAND ${ZAMP_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${out}
                       DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 VERBATIM)
    list(APPEND zamp_compressed ${out})
  endforeach()
  set(out ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
                     COMMAND ${ZAMP_GZIP} -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${out}
                     DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
  list(APPEND zamp_compressed ${out})
  add_custom_target(zamp_compressed_docs ALL DEPENDS ${zamp_compressed})
  install(FILES ${PROJECT_BINARY_DIR}/man/zamp.1.gz ${PROJECT_BINARY_DIR}/man/zampmsg.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES man/zamp.1 man/zampmsg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES cmake/debian/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/zamp.cfg examples/squish.cfg examples/areas.bbs examples/echotoss.log
              examples/zamp.cron examples/zamp.service examples/zamp.timer
              examples/zamp.logrotate
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The sample node runs from the installed files: its script writes the
# message bases with the installed zampmsg.
set(zamp_sample ${CMAKE_INSTALL_DATADIR}/zamp/sample-node)
install(PROGRAMS examples/sample-node.sh DESTINATION ${zamp_sample})
install(FILES examples/zamp.cfg examples/squish.cfg examples/areas.bbs examples/echotoss.log
        DESTINATION ${zamp_sample})
install(DIRECTORY examples/texts/ DESTINATION ${zamp_sample}/texts FILES_MATCHING PATTERN "*.txt")

if(ZAMP_DEBIAN_LAYOUT)
  install(FILES cmake/debian/zamp.cfg DESTINATION /etc/zamp)
  install(FILES examples/zamp.logrotate DESTINATION /etc/logrotate.d RENAME zamp)
  install(FILES examples/zamp.service examples/zamp.timer DESTINATION /lib/systemd/system)
  install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(ZAMP_GZIP)
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME zamp)
set(CPACK_PACKAGE_VENDOR "The ZAMP developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "collects the echomail addressed to you into one personal area")
# The synopsis is the summary above; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zamp runs after the FidoNet mail tosser and copies, moves or lists the
echomail addressed to the system's user into one personal area. It reads
Squish bases, JAM bases and *.MSG directories, the tosser's squish.cfg,
areas.bbs and echotoss.log. zampmsg lists, shows, writes and checks the
same areas and checks a node's setup.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZAMP developers <zamp@packages.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm
    ${PROJECT_SOURCE_DIR}/cmake/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(ZAMP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZAMP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libc6, libstdc++6")
endif()
include(CPack)
