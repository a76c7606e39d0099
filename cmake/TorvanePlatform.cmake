# Picks the platform files and the first-nine estimate for this target.
#
# TORVANE_PLATFORM          posix or win32: console module and tick source
# TORVANE_FIRST_NINE_SOURCE the estimate's source file
# TORVANE_CPU               x86 (AVX2 kernel, chosen at run time) or other

include(CheckCXXSourceCompiles)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64|i[3-6]86|x86)$")
  set(TORVANE_CPU x86)
else()
  set(TORVANE_CPU other)
endif()

if(WIN32)
  set(TORVANE_PLATFORM win32)
else()
  set(TORVANE_PLATFORM posix)
endif()

# The estimate needs a 64-bit significand in every operation; the x87 long
# double has it.
check_cxx_source_compiles("
#include <cfloat>
#if LDBL_MANT_DIG != 64 || !(defined(__x86_64__) || defined(__i386__))
#error no x87 long double
#endif
int main() { return 0; }
" TORVANE_HAVE_X87_LONG_DOUBLE)

if(TORVANE_HAVE_X87_LONG_DOUBLE)
  set(TORVANE_FIRST_NINE_SOURCE first_nine_x87.cpp)
else()
  message(FATAL_ERROR
    "Torvane needs a long double with a 64-bit significand (x86 with g++ or "
    "clang) for its first-nine estimate; this compiler's long double has "
    "none, and no software estimate is built yet.")
endif()
