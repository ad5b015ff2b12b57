# Run by CPack on its staging tree before it builds the package. Adds the two
# files Debian wants in /usr/share/doc/jolly, made from the top of the source
# tree (CPACK_JOLLY_SOURCE_DIR):
#   copyright     LICENSE in the machine-readable copyright format 1.0;
#   changelog.gz  CHANGELOG.md as a Debian changelog (jolly is a native
#                 package, so there is no changelog.Debian.gz), gzip -9n;
# strips the compiler's .comment section from the binaries, as Debian's own
# packaging does, and makes the package the same bytes from any two builds
# of one commit: every folder gets mode 0755, as the installation makes them
# under the umask of the build, and SOURCE_DATE_EPOCH is set, which CPack
# takes as the time stamp of every file and archive member: the value in the
# environment if there is one, else the date of the last commit when the
# source is a git checkout, else the time of the newest release in
# CHANGELOG.md.
find_program(jolly_gzip gzip REQUIRED)
find_program(jolly_date date REQUIRED)
set(jolly_source "${CPACK_JOLLY_SOURCE_DIR}")
set(jolly_docdir "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")

# Reads the file $path into the variables ${prefix}_1 ... ${prefix}_<n>, one
# per line, and sets ${prefix}_count to n. Lines are kept out of CMake lists,
# where a ';' or a '[' in the text would split or join them.
function(jolly_read_lines path prefix)
  file(READ "${path}" text)
  set(count 0)
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${text}" ${end} -1 text)
    endif()
    math(EXPR count "${count} + 1")
    set(${prefix}_${count} "${line}" PARENT_SCOPE)
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

# Writes $text to $path with mode 0644, whatever the umask.
function(jolly_write_doc path text)
  file(WRITE "${path}" "${text}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(MAKE_DIRECTORY "${jolly_docdir}")

# copyright: the holder from LICENSE's "Copyright (c) <year> <holder>" line,
# the licence text from what follows it. DEP 5 calls this licence Expat.
jolly_read_lines("${jolly_source}/LICENSE" license)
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
  message(FATAL_ERROR "${jolly_source}/LICENSE: no 'Copyright (c) ...' line followed by the licence text")
endif()
jolly_write_doc("${jolly_docdir}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${text}")

# changelog: each "## VERSION - DATE [HH:MM UTC]" heading of CHANGELOG.md
# starts an entry, each "- " item of its list becomes a "  * " item; the
# text before the first heading is left out, and so is Markdown's `quoting`.
jolly_read_lines("${jolly_source}/CHANGELOG.md" changes)
set(changelog "")
set(newest_epoch "")
set(entry_epoch "")
set(entry_items 0)
# Closes the entry under way, if any, with its signature line.
macro(jolly_end_entry)
  if(NOT entry_epoch STREQUAL "")
    if(entry_items EQUAL 0)
      message(FATAL_ERROR "CHANGELOG.md: the entry of ${entry_version} lists no change")
    endif()
    string(APPEND changelog "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${entry_date}\n")
  endif()
endmacro()
foreach(i RANGE 1 ${changes_count})
  set(line "${changes_${i}}")
  string(REPLACE "`" "" line "${line}")
  if(line MATCHES "^## ")
    if(NOT line MATCHES "^## ([0-9][^ ]*) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])( [0-9][0-9]:[0-9][0-9] UTC)?$")
      message(FATAL_ERROR "CHANGELOG.md:${i}: a release heading is '## VERSION - YYYY-MM-DD [HH:MM UTC]'")
    endif()
    set(version "${CMAKE_MATCH_1}")
    set(when "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    if(CMAKE_MATCH_3 STREQUAL "")
      string(APPEND when " 00:00 UTC")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
                            ${jolly_date} -u -d "${when}" "+%s %a, %d %b %Y %H:%M:%S +0000"
                    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "^[0-9]+" epoch "${stamp}")
    if(newest_epoch STREQUAL "")
      if(NOT version STREQUAL CPACK_PACKAGE_VERSION)
        message(FATAL_ERROR "CHANGELOG.md:${i}: the newest release is ${version}, the package is ${CPACK_PACKAGE_VERSION}")
      endif()
      set(newest_epoch ${epoch})
    elseif(NOT epoch LESS entry_epoch)
      # Debian tools order entries by date; lintian rejects a newer entry
      # that is not dated later.
      message(FATAL_ERROR "CHANGELOG.md:${i}: ${version} is not dated before ${entry_version}")
    endif()
    jolly_end_entry()
    if(NOT changelog STREQUAL "")
      string(APPEND changelog "\n")
    endif()
    string(APPEND changelog "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
    set(entry_version "${version}")
    set(entry_epoch ${epoch})
    string(REGEX REPLACE "^[0-9]+ " "" entry_date "${stamp}")
    set(entry_items 0)
  elseif(newest_epoch STREQUAL "" OR line STREQUAL "")
    # before the first release, or between items
  elseif(line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    math(EXPR entry_items "${entry_items} + 1")
  elseif(line MATCHES "^  ([^ ].*)$" AND entry_items GREATER 0)
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "CHANGELOG.md:${i}: in a release, a line is a '- ' item or its continuation, indented by two blanks")
  endif()
endforeach()
if(newest_epoch STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md: no release heading")
endif()
jolly_end_entry()
jolly_write_doc("${jolly_docdir}/changelog" "${changelog}")
execute_process(COMMAND ${jolly_gzip} -9nf "${jolly_docdir}/changelog" COMMAND_ERROR_IS_FATAL ANY)

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "")
  if(EXISTS "${jolly_source}/.git")
    find_program(jolly_git git)
    if(jolly_git)
      execute_process(COMMAND ${jolly_git} -C "${jolly_source}" log -1 --format=%ct
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch ${newest_epoch})
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

# CPack has stripped the binaries with plain `strip`, which keeps .comment.
if(NOT CPACK_JOLLY_STRIP STREQUAL "")
  file(GLOB jolly_binaries "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
  foreach(binary IN LISTS jolly_binaries)
    execute_process(COMMAND ${CPACK_JOLLY_STRIP} --remove-section=.comment "${binary}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

file(GLOB_RECURSE jolly_entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS jolly_entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
