# Stops the configuration with one sentence when the target cannot run jolly:
# its digit arithmetic reads eight bytes as one little-endian 64-bit word, and
# its buffers and sets are sized for 64-bit addresses. Sets
# jolly_target_x86_64 when the target is x86-64, whose AVX2 kernel is built.
#
# Also run as a script by the tests (cmake -D... -P), with the three
# variables given.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  message(FATAL_ERROR "jolly builds only for 64-bit targets, and ${CMAKE_SYSTEM_PROCESSOR} has "
                      "${CMAKE_SIZEOF_VOID_P}-byte pointers here.")
endif()
if(CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  message(FATAL_ERROR "jolly builds only for little-endian targets, and ${CMAKE_SYSTEM_PROCESSOR} is big-endian.")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(jolly_target_x86_64 ON)
else()
  set(jolly_target_x86_64 OFF)
endif()
