# Run by CPack on its staging tree before it builds the RPM. Adds the licence
# (LICENSE) and the changelog (CHANGELOG.md) of the source tree
# (CPACK_JOLLY_SOURCE_DIR) where package_kinds.cmake marks them, writes the
# releases of CHANGELOG.md as the package's %changelog into
# CPACK_RPM_CHANGELOG_FILE, newest first, each as rpm wants it:
#   * <day> <date> <maintainer> - <version>-<release>
#   - <item>
#     <continuation>
# then makes the package the same bytes from any two builds of one commit
# (staging.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/staging.cmake)
set(jolly_usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${jolly_usr}/share/licenses/${CPACK_PACKAGE_NAME}" "${jolly_usr}/share/doc/${CPACK_PACKAGE_NAME}")
file(READ "${CPACK_JOLLY_SOURCE_DIR}/LICENSE" jolly_text)
jolly_write_doc("${jolly_usr}/share/licenses/${CPACK_PACKAGE_NAME}/LICENSE" "${jolly_text}")
file(READ "${CPACK_JOLLY_SOURCE_DIR}/CHANGELOG.md" jolly_text)
jolly_write_doc("${jolly_usr}/share/doc/${CPACK_PACKAGE_NAME}/CHANGELOG.md" "${jolly_text}")

jolly_read_changelog("${CPACK_PACKAGE_VERSION}")
set(changelog "")
foreach(i RANGE 1 ${jolly_releases})
  jolly_format_date(${jolly_release_${i}_epoch} "+%a %b %d %Y" date)
  set(release "${jolly_release_${i}_version}-${CPACK_RPM_PACKAGE_RELEASE}")
  string(APPEND changelog "* ${date} ${CPACK_PACKAGE_CONTACT} - ${release}\n")
  foreach(j RANGE 1 ${jolly_release_${i}_items})
    # rpmbuild reads the changelog as part of its build recipe, where % starts
    # a macro.
    string(REPLACE "%" "%%" item "${jolly_release_${i}_item_${j}}")
    string(REPLACE "\n" "\n  " item "${item}")
    string(APPEND changelog "- ${item}\n")
  endforeach()
  if(i LESS jolly_releases)
    string(APPEND changelog "\n")
  endif()
endforeach()
file(WRITE "${CPACK_RPM_CHANGELOG_FILE}" "${changelog}")

jolly_set_source_date(${jolly_release_1_epoch})
jolly_finish_staging("${CPACK_PACKAGING_INSTALL_PREFIX}/bin" jolly)
