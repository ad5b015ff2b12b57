# Helpers of the scripts CPack runs on its staging tree before it builds a
# package (debian_staging.cmake, rpm_staging.cmake, tarball_staging.cmake):
# reading a file by lines, the releases of CHANGELOG.md, the time stamp every
# package takes, and the last touches that make two builds of one commit give
# the same bytes. Included by those scripts, which run inside cpack with its
# variables: CPACK_TEMPORARY_DIRECTORY (the staging tree), CPACK_JOLLY_SOURCE_DIR
# (the top of the source tree) and CPACK_JOLLY_STRIP.
find_program(jolly_date date REQUIRED)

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

# Sets $out to the time $epoch (seconds since 1970, UTC) in the date(1)
# format $format, in English whatever the locale.
function(jolly_format_date epoch format out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${jolly_date} -u -d "@${epoch}" "${format}"
                  OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${stamp}" PARENT_SCOPE)
endfunction()

# Reads the releases of CHANGELOG.md, newest first, and checks that the
# newest is $version and that each is dated before the one above it. Each
# "## VERSION - DATE [HH:MM UTC]" heading starts a release, each "- " item of
# its list is a change, a line indented by two blanks continues the item;
# the text before the first heading is left out, and so is Markdown's
# `quoting`. Sets jolly_releases to their number n and, for i from 1 to n,
# jolly_release_<i>_version, jolly_release_<i>_epoch (its time, 00:00 UTC
# without one), jolly_release_<i>_items (their number m) and, for j from 1 to
# m, jolly_release_<i>_item_<j>: the item's text, its continuation lines
# after line feeds, without their indent.
function(jolly_read_changelog version)
  jolly_read_lines("${CPACK_JOLLY_SOURCE_DIR}/CHANGELOG.md" changes)
  set(release 0)
  set(items 0)
  foreach(i RANGE 1 ${changes_count})
    set(line "${changes_${i}}")
    string(REPLACE "`" "" line "${line}")
    if(line MATCHES "^## ")
      if(NOT line MATCHES "^## ([0-9][^ ]*) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])( [0-9][0-9]:[0-9][0-9] UTC)?$")
        message(FATAL_ERROR "CHANGELOG.md:${i}: a release heading is '## VERSION - YYYY-MM-DD [HH:MM UTC]'")
      endif()
      set(name "${CMAKE_MATCH_1}")
      set(when "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
      if(CMAKE_MATCH_3 STREQUAL "")
        string(APPEND when " 00:00 UTC")
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${jolly_date} -u -d "${when}" +%s
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      if(release EQUAL 0)
        if(NOT name STREQUAL version)
          message(FATAL_ERROR "CHANGELOG.md:${i}: the newest release is ${name}, the package is ${version}")
        endif()
      else()
        if(items EQUAL 0)
          message(FATAL_ERROR "CHANGELOG.md: the entry of ${jolly_release_${release}_version} lists no change")
        endif()
        # Package tools order entries by date; lintian rejects a newer entry
        # that is not dated later.
        if(NOT epoch LESS jolly_release_${release}_epoch)
          message(FATAL_ERROR "CHANGELOG.md:${i}: ${name} is not dated before ${jolly_release_${release}_version}")
        endif()
        set(jolly_release_${release}_items ${items} PARENT_SCOPE)
      endif()
      math(EXPR release "${release} + 1")
      set(items 0)
      set(jolly_release_${release}_version "${name}")
      set(jolly_release_${release}_epoch ${epoch})
      set(jolly_release_${release}_version "${name}" PARENT_SCOPE)
      set(jolly_release_${release}_epoch ${epoch} PARENT_SCOPE)
    elseif(release EQUAL 0 OR line STREQUAL "")
      # before the first release, or between items
    elseif(line MATCHES "^- (.*)$")
      math(EXPR items "${items} + 1")
      set(item "${CMAKE_MATCH_1}")
      set(jolly_release_${release}_item_${items} "${item}" PARENT_SCOPE)
    elseif(line MATCHES "^  ([^ ].*)$" AND items GREATER 0)
      string(APPEND item "\n${CMAKE_MATCH_1}")
      set(jolly_release_${release}_item_${items} "${item}" PARENT_SCOPE)
    else()
      message(FATAL_ERROR "CHANGELOG.md:${i}: in a release, a line is a '- ' item or its continuation, indented by two blanks")
    endif()
  endforeach()
  if(release EQUAL 0)
    message(FATAL_ERROR "CHANGELOG.md: no release heading")
  endif()
  if(items EQUAL 0)
    message(FATAL_ERROR "CHANGELOG.md: the entry of ${jolly_release_${release}_version} lists no change")
  endif()
  set(jolly_release_${release}_items ${items} PARENT_SCOPE)
  set(jolly_releases ${release} PARENT_SCOPE)
endfunction()

# Sets SOURCE_DATE_EPOCH, which CPack and rpmbuild take as the time stamp of
# every file and archive member and of the package itself, unless the
# environment gives one: the date of the last commit when the source is a git
# checkout, else $newest_epoch (the time of the newest release).
function(jolly_set_source_date newest_epoch)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    return()
  endif()
  set(epoch "")
  if(EXISTS "${CPACK_JOLLY_SOURCE_DIR}/.git")
    find_program(jolly_git git)
    if(jolly_git)
      execute_process(COMMAND ${jolly_git} -C "${CPACK_JOLLY_SOURCE_DIR}" log -1 --format=%ct
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch ${newest_epoch})
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endfunction()

# The last touches of every package's staging tree: strips the compiler's
# .comment section from the binaries named after $bindir (a folder of the
# staging tree), as Debian's and Fedora's own packaging do (CPack has
# stripped them with plain `strip`, which keeps it), and gives every folder
# mode 0755, as the installation makes them under the umask of the build.
function(jolly_finish_staging bindir)
  if(NOT CPACK_JOLLY_STRIP STREQUAL "")
    foreach(binary IN LISTS ARGN)
      execute_process(COMMAND ${CPACK_JOLLY_STRIP} --remove-section=.comment
                              "${CPACK_TEMPORARY_DIRECTORY}/${bindir}/${binary}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(entry IN LISTS entries ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
endfunction()
