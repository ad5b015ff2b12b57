# Run by CPack on the release tarball's staging tree before it packs it: the
# static binary's .comment section stripped and the folders' modes fixed
# (staging.cmake), and SOURCE_DATE_EPOCH set for tarball_repack.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/staging.cmake)
jolly_read_changelog("${CPACK_PACKAGE_VERSION}")
jolly_set_source_date(${jolly_release_1_epoch})
jolly_finish_staging(. jolly)
