# Cross build for 32-bit ARM Linux (Debian: g++-arm-linux-gnueabihf), tested
# under qemu:
#   cmake --preset armhf
# A 32-bit target: no 128-bit integers, so the portable 64 x 64-bit product
# and the software first-nine estimate are the ones built.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TORVANE_CROSS_PREFIX arm-linux-gnueabihf)
set(TORVANE_QEMU_NAMES qemu-arm-static qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
