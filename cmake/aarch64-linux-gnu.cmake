# Cross build for 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu), tested
# under qemu:
#   cmake --preset aarch64
# No x87 here: the software first-nine estimate is the one built.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TORVANE_CROSS_PREFIX aarch64-linux-gnu)
set(TORVANE_QEMU_NAMES qemu-aarch64-static qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
