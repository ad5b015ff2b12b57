# Run by CPack on its staging tree before it builds the Debian package. Adds
# the two files Debian wants in /usr/share/doc/jolly, made from the top of
# the source tree (CPACK_JOLLY_SOURCE_DIR):
#   copyright     LICENSE in the machine-readable copyright format 1.0;
#   changelog.gz  CHANGELOG.md as a Debian changelog (jolly is a native
#                 package, so there is no changelog.Debian.gz), gzip -9n;
# then makes the package the same bytes from any two builds of one commit
# (staging.cmake: the binary's .comment section, the folders' modes, the
# time stamps).
include(${CMAKE_CURRENT_LIST_DIR}/staging.cmake)
find_program(jolly_gzip gzip REQUIRED)
set(jolly_docdir "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${jolly_docdir}")

# copyright: the holder from LICENSE's "Copyright (c) <year> <holder>" line,
# the licence text from what follows it. DEP 5 calls this licence Expat.
jolly_read_lines("${CPACK_JOLLY_SOURCE_DIR}/LICENSE" license)
# An empty line between two of the text's becomes " .".
set(holder "")
set(text "")
set(gap "")
foreach(i RANGE 1 ${license_count})
  set(line "${license_${i}}")
  if(holder STREQUAL "")
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
    endif()
  elseif(line STREQUAL "")
    if(NOT text STREQUAL "")
      set(gap " .\n")
    endif()
  else()
    string(APPEND text "${gap} ${line}\n")
    set(gap "")
  endif()
endforeach()
if(holder STREQUAL "" OR text STREQUAL "")
  message(FATAL_ERROR "${CPACK_JOLLY_SOURCE_DIR}/LICENSE: no 'Copyright (c) ...' line followed by the licence text")
endif()
jolly_write_doc("${jolly_docdir}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${text}")

# changelog: an entry per release, each item of it a "  * " item, its
# continuation lines indented by four blanks.
jolly_read_changelog("${CPACK_PACKAGE_VERSION}")
set(changelog "")
foreach(i RANGE 1 ${jolly_releases})
  if(i GREATER 1)
    string(APPEND changelog "\n")
  endif()
  string(APPEND changelog "${CPACK_PACKAGE_NAME} (${jolly_release_${i}_version}) unstable; urgency=medium\n\n")
  foreach(j RANGE 1 ${jolly_release_${i}_items})
    string(REPLACE "\n" "\n    " item "${jolly_release_${i}_item_${j}}")
    string(APPEND changelog "  * ${item}\n")
  endforeach()
  jolly_format_date(${jolly_release_${i}_epoch} "+%a, %d %b %Y %H:%M:%S +0000" date)
  string(APPEND changelog "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
endforeach()
jolly_write_doc("${jolly_docdir}/changelog" "${changelog}")
execute_process(COMMAND ${jolly_gzip} -9nf "${jolly_docdir}/changelog" COMMAND_ERROR_IS_FATAL ANY)

jolly_set_source_date(${jolly_release_1_epoch})
jolly_finish_staging("${CPACK_PACKAGING_INSTALL_PREFIX}/bin" jolly)
