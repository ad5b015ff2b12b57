# Run by CPack after it has packed the release tarball: packs the staging
# tree again in its place with GNU tar, as CPack's archive writer cannot,
# so that two builds of one commit give the same bytes whoever makes them:
# the members in the order of their names, owned by root (0/0), dated
# SOURCE_DATE_EPOCH (tarball_staging.cmake), in the ustar format, which has
# no time stamps but the modification time, compressed by gzip -9n, which
# writes no name and no time.
find_program(jolly_tar tar REQUIRED)
find_program(jolly_gzip gzip REQUIRED)
get_filename_component(jolly_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(jolly_top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(jolly_tarball IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${jolly_tar} --sort=name --owner=0 --group=0 --numeric-owner
                          "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --format=ustar -C "${jolly_parent}" -cf - "${jolly_top}"
                  COMMAND ${jolly_gzip} -9n
                  OUTPUT_FILE "${jolly_tarball}" RESULTS_VARIABLE jolly_results)
  if(NOT jolly_results STREQUAL "0;0")
    message(FATAL_ERROR "packing ${jolly_tarball} with tar and gzip failed: ${jolly_results}")
  endif()
endforeach()
