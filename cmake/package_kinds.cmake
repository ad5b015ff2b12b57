# Read by cpack once for each kind of package it makes, with CPACK_GENERATOR
# naming that kind: what differs between the .deb, the .rpm and the tarball.
# Every kind compresses nothing it does not have to, and runs a script of its
# own on its staging tree before packing it (see each).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_JOLLY_CMAKE_DIR}/compress_man_pages.cmake
                              ${CPACK_JOLLY_CMAKE_DIR}/debian_staging.cmake)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  # The licence in /usr/share/licenses/jolly, marked %license; CHANGELOG.md
  # in /usr/share/doc/jolly, marked %doc; the releases of CHANGELOG.md as the
  # package's %changelog, which rpm_staging.cmake writes where this names.
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_JOLLY_CMAKE_DIR}/compress_man_pages.cmake
                              ${CPACK_JOLLY_CMAKE_DIR}/rpm_staging.cmake)
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${CPACK_PACKAGE_NAME}/LICENSE"
                              "%doc /usr/share/doc/${CPACK_PACKAGE_NAME}/CHANGELOG.md")
  # The folders that the system's own packages own.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/man /usr/share/man/man1)
  set(CPACK_RPM_CHANGELOG_FILE "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/rpm-changelog")
  # The same bytes from two builds of one commit: the build time is
  # SOURCE_DATE_EPOCH, no file is dated later, no build host is named, and
  # the package has no /usr/lib/.build-id links, which rpm would add for the
  # binary and which no other package of jolly's has.
  set(CPACK_RPM_SPEC_MORE_DEFINE
      "%define packager ${CPACK_PACKAGE_CONTACT}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  # jolly-<version>-<machine>-linux.tar.gz, unpacking into a folder of that
  # name which holds the component tarball alone: the static binary, the
  # manual page, the licence and the README.
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_JOLLY_MACHINE}-linux")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_JOLLY_BINARY_DIR};${CPACK_PACKAGE_NAME};tarball;/")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_JOLLY_CMAKE_DIR}/tarball_staging.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CPACK_JOLLY_CMAKE_DIR}/tarball_repack.cmake)
endif()
