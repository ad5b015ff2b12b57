# Installation and the Debian package: the binary and its manual page, laid
# out by GNUInstallDirs (bin/jolly, share/man/man1/jolly.1 under the prefix).
include(GNUInstallDirs)

install(TARGETS jolly RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/jolly.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# CPack is set up only when jolly is the top-level project, so that a project
# embedding it keeps its own package settings.
if(NOT jolly_top_level)
  return()
endif()

# The Debian name of the architecture the binary is for, which in a cross
# build is not the one that builds it. Without one (no dpkg to ask, or a cross
# target not named here) jolly and its tests still build: only the package,
# and the tests that make one, are left out (tests/packaging/CMakeLists.txt,
# tests/CMakeLists.txt).
if(jolly_target_x86_64)
  set(jolly_deb_architecture amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(jolly_deb_architecture arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "ppc64le")
  set(jolly_deb_architecture ppc64el)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(riscv64|s390x)$")
  set(jolly_deb_architecture ${CMAKE_SYSTEM_PROCESSOR})
elseif(NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE jolly_deb_architecture
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT jolly_deb_architecture)
  message(NOTICE "No Debian architecture is known for ${CMAKE_SYSTEM_PROCESSOR}: the Debian package is left out.")
  return()
endif()

set(JOLLY_MAINTAINER "jolly maintainers <jolly@example.org>"
    CACHE STRING "Maintainer field of the Debian package: \"Name <address>\"")

set(CPACK_PACKAGE_NAME jolly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, wrapped for dpkg: CPack indents each line by one blank.
set(CPACK_PACKAGE_DESCRIPTION
    "jolly reads cases from standard input, each a count n followed by n
integers, and writes Jolly when the absolute differences of successive
values are exactly 1 to n - 1, each once, and Not jolly otherwise: one
line per case, as soon as the case is judged.")
set(CPACK_PACKAGE_CONTACT "${JOLLY_MAINTAINER}")
set(CPACK_GENERATOR DEB)
# Debian's layout: /usr/bin/jolly and /usr/share/man/man1/jolly.1.gz.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JOLLY_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the binary's shared libraries by dpkg-shlibdeps
# (Debian packages dpkg-dev and file).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's C library lies outside the build machine's library path.
if(JOLLY_TARGET_LIBRARY_DIRS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${JOLLY_TARGET_LIBRARY_DIRS})
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${jolly_deb_architecture})
# The name Debian tools expect: jolly_<version>_<architecture>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# On the staging tree: the manual pages compressed, then the copyright file
# and the changelog added, the binary's .comment section stripped, the
# folders' modes and the time stamps fixed (see each script).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake)
set(CPACK_JOLLY_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_JOLLY_STRIP "${CMAKE_STRIP}")

include(CPack)
