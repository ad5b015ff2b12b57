# Stops the configuration with one sentence when the target cannot run jolly:
# its buffers and sets are sized for 64-bit addresses. Either byte order
# does: the digit arithmetic reads eight bytes as one word whose lowest byte
# is the first, which load_word (src/digits.h) makes so on a big-endian
# target too. Sets jolly_target_x86_64 when the target is x86-64, whose AVX2
# and AVX-512 kernels are built, and jolly_target_aarch64 when it is arm64,
# whose NEON kernel is.
#
# Also run as a script by the tests (cmake -D... -P), with the settings of a
# target given.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  message(FATAL_ERROR "jolly builds only for 64-bit targets, and ${CMAKE_SYSTEM_PROCESSOR} has "
                      "${CMAKE_SIZEOF_VOID_P}-byte pointers here.")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(jolly_target_x86_64 ON)
else()
  set(jolly_target_x86_64 OFF)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(jolly_target_aarch64 ON)
else()
  set(jolly_target_aarch64 OFF)
endif()
