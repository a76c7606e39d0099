# Cross build for big-endian 64-bit IBM Z Linux (Debian:
# g++-s390x-linux-gnu), tested under qemu:
#   cmake --preset s390x
# Big-endian, and no x87: the software first-nine estimate is the one built.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TORVANE_CROSS_PREFIX s390x-linux-gnu)
set(TORVANE_QEMU_NAMES qemu-s390x-static qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
