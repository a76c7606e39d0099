# What the Linux cross builds share; the toolchain files for each target set
# TORVANE_CROSS_PREFIX, CMAKE_SYSTEM_PROCESSOR and TORVANE_QEMU_NAMES, then
# include this. Programs and tests are linked statically, so qemu user-mode
# emulation (Debian: qemu-user), CTest's emulator here, needs no target
# libraries.
#
# GMP and MPFR for the target (libtorvane and torvane-range need them) are
# looked for in TORVANE_CROSS_SYSROOT, a folder holding Debian's libgmp-dev
# and libmpfr-dev of the target unpacked, as tools/cross-sysroot makes it
# (the presets: build/sysroots/<preset>). Their static libraries alone are
# there, so the programs link them statically.
set(CMAKE_SYSTEM_NAME Linux)
# Debian's multiarch folders (usr/lib/<triplet>, usr/include/<triplet>).
set(CMAKE_LIBRARY_ARCHITECTURE ${TORVANE_CROSS_PREFIX})

find_program(CMAKE_C_COMPILER NAMES ${TORVANE_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TORVANE_CROSS_PREFIX}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVANE_CROSS_PREFIX})
if(TORVANE_CROSS_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TORVANE_CROSS_SYSROOT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TORVANE_QEMU NAMES ${TORVANE_QEMU_NAMES})
if(TORVANE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVANE_QEMU})
endif()
