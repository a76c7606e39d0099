# Picks the platform files and the first-nine estimate for this target.
#
# TORVANE_PLATFORM          posix or win32: console module and tick source
# TORVANE_HAVE_X87_LONG_DOUBLE whether the x87 estimate builds
# TORVANE_SOFT_ESTIMATE     whether the program uses the software estimate

include(CheckCXXSourceCompiles)

if(WIN32)
  set(TORVANE_PLATFORM win32)
else()
  set(TORVANE_PLATFORM posix)
endif()

# The estimate needs a 64-bit significand in every operation: the x87 long
# double has it; elsewhere (MSVC, AArch64, Apple silicon) the software
# estimate stands in. TORVANE_SOFT_ESTIMATE forces the software one.
check_cxx_source_compiles("
#include <cfloat>
#if LDBL_MANT_DIG != 64 || !(defined(__x86_64__) || defined(__i386__))
#error no x87 long double
#endif
int main() { return 0; }
" TORVANE_HAVE_X87_LONG_DOUBLE)

option(TORVANE_SOFT_ESTIMATE "Use the software first-nine estimate even where the x87 one builds" OFF)
if(NOT TORVANE_HAVE_X87_LONG_DOUBLE AND NOT TORVANE_SOFT_ESTIMATE)
  message(STATUS "No x87 long double here: the first-nine estimate is the software one")
  set(TORVANE_SOFT_ESTIMATE ON CACHE BOOL "" FORCE)
endif()
