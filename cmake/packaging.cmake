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

# The static binary of the release tarball: the same program linked with
# -static-pie, so that it needs no loader and no shared library of the system
# it runs on and keeps the address randomisation of a position-independent
# binary, or with -static where the C library has no static-pie start
# (Debian's for ppc64el, riscv64 and s390x). Built where the toolchain has a
# static C library (Debian's libc6-dev; Fedora's glibc-static), and not in
# instrumented builds, whose runtimes are shared libraries. It is installed
# only into the tarball (the component tarball, which `cmake --install`
# leaves out), as `jolly` at its top beside the manual page, the licence and
# the README.
set(jolly_static_link "")
if(NOT (JOLLY_SANITIZE OR JOLLY_FUZZ OR JOLLY_COVERAGE))
  include(CheckCXXSourceCompiles)
  foreach(option IN ITEMS -static-pie -static)
    string(MAKE_C_IDENTIFIER "JOLLY_LINKS${option}" result)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${option})
    check_cxx_source_compiles("#include <cstdio>\nint main() { std::puts(\"\"); }" ${result})
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(${result})
      set(jolly_static_link ${option})
      break()
    endif()
  endforeach()
endif()
if(jolly_static_link)
  add_executable(jolly_static src/main.cpp)
  target_link_libraries(jolly_static PRIVATE jolly_core)
  target_link_options(jolly_static PRIVATE ${jolly_static_link})
  jolly_warnings(jolly_static)
  set_target_properties(jolly_static PROPERTIES OUTPUT_NAME jolly RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/static)
  install(TARGETS jolly_static RUNTIME DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
  install(FILES man/jolly.1 LICENSE README.md DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
endif()

# The names of the architecture the binary is for, which in a cross build is
# not the one that builds it: Debian's, and the machine's (`uname -m`), which
# the RPM and the tarball take. Without them (a cross target not named here,
# or a native one that no dpkg names) jolly and its tests still build: only
# the packages, and the tests that make them, are left out
# (tests/packaging/CMakeLists.txt, tests/CMakeLists.txt).
set(jolly_machine ${CMAKE_SYSTEM_PROCESSOR})
if(jolly_target_x86_64)
  set(jolly_deb_architecture amd64)
  set(jolly_machine x86_64)
elseif(jolly_target_aarch64)
  set(jolly_deb_architecture arm64)
  set(jolly_machine aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "ppc64le")
  set(jolly_deb_architecture ppc64el)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(riscv64|s390x)$")
  set(jolly_deb_architecture ${CMAKE_SYSTEM_PROCESSOR})
elseif(NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE jolly_deb_architecture
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT jolly_deb_architecture)
  message(NOTICE "No package architecture is known for ${CMAKE_SYSTEM_PROCESSOR}: the packages are left out.")
  return()
endif()

set(JOLLY_MAINTAINER "jolly maintainers <jolly@example.org>"
    CACHE STRING "Maintainer of the packages, on each and on its changelog: \"Name <address>\"")
set(JOLLY_HOMEPAGE "https://example.org/jolly" CACHE STRING "Home page named by the packages")

# What the packages say of themselves, the same in each.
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
string(REGEX REPLACE " *<.*" "" CPACK_PACKAGE_VENDOR "${JOLLY_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${JOLLY_HOMEPAGE}")
# The layout of both system packages: /usr/bin/jolly and
# /usr/share/man/man1/jolly.1.gz (the tarball's is its own:
# package_kinds.cmake).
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

# The RPM: its Requires found by rpmbuild in the binary, as Depends is by
# dpkg-shlibdeps; the name rpm tools expect,
# jolly-<version>-<release>.<architecture>.rpm; the licence by its SPDX name
# (what Debian's copyright file calls Expat).
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${jolly_machine})
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_GROUP Applications/Text)
# Installed where it was built for, as the .deb is: no Prefix tag.
set(CPACK_PACKAGE_RELOCATABLE OFF)

# `cpack` alone makes every package this machine can: the .deb, the .rpm
# where rpmbuild is installed (Debian package rpm), the tarball where the
# static binary is built. Each kind's own settings: package_kinds.cmake.
set(CPACK_GENERATOR DEB)
find_program(JOLLY_RPMBUILD rpmbuild)
if(JOLLY_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()
if(TARGET jolly_static)
  list(APPEND CPACK_GENERATOR TGZ)
endif()
message(STATUS "cpack makes: ${CPACK_GENERATOR}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_kinds.cmake)
set(CPACK_JOLLY_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_JOLLY_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_JOLLY_MACHINE ${jolly_machine})
set(CPACK_JOLLY_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_JOLLY_STRIP "${CMAKE_STRIP}")

include(CPack)
