# Run by CPack on its staging tree before it builds the package: compresses
# the manual pages with `gzip -9n`, as Debian packages ship them. The install
# tree made by `cmake --install` keeps them plain.
find_program(jolly_gzip gzip REQUIRED)
file(GLOB_RECURSE jolly_pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS jolly_pages)
  execute_process(COMMAND ${jolly_gzip} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
