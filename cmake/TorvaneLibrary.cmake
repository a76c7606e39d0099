# The library others build on, and the one door to the engine for
# torvane-range and the Python module: libtorvane, shared or static by
# BUILD_SHARED_LIBS, with the headers include/torvane/torvane.hpp (C++17 and
# later), torvane.h (C99), hit.hpp, uint128.hpp and the generated version.h, a CMake
# package (find_package(torvane CONFIG): torvane::torvane) and a pkg-config
# file (torvane.pc).
#
# Two targets:
# - torvane_engine, an object library: the engine's sources compiled once,
#   position independent, with only the public interface visible from a
#   shared library. The unit tests link it to reach the engine's insides;
#   the Python module links it, so that the installed module is one file.
# - torvane_library (file name libtorvane, exported as torvane::torvane):
#   those objects as the library.
#
# Included by the top-level CMakeLists.txt once TORVANE_SEARCH_SOURCES and
# torvane_search_settings are defined.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

configure_file(${PROJECT_SOURCE_DIR}/include/torvane/version.h.in ${PROJECT_BINARY_DIR}/include/torvane/version.h @ONLY)

# MPFR and GMP as targets, so that an exported static library names them
# (the package's config file finds them again on the consumer's machine).
foreach(_torvane_dep IN ITEMS mpfr gmp)
  string(TOUPPER ${_torvane_dep} _torvane_dep_upper)
  if(NOT TARGET torvane::${_torvane_dep})
    add_library(torvane::${_torvane_dep} UNKNOWN IMPORTED)
    set_target_properties(torvane::${_torvane_dep} PROPERTIES
      IMPORTED_LOCATION "${${_torvane_dep_upper}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${${_torvane_dep_upper}_INCLUDE_DIR}")
  endif()
endforeach()

add_library(torvane_engine OBJECT
  ${TORVANE_SEARCH_SOURCES}
  src/platform/workers.cpp
  src/numeric/arrangement_ends.cpp
  src/numeric/continued_fraction.cpp
  src/numeric/mp_memory.cpp
  src/numeric/origin.cpp
  src/certified/certify.cpp
  src/certified/period_list.cpp
  src/lattice/lattice_basis.cpp
  src/lattice/lattice_cost.cpp
  src/lattice/lattice_count.cpp
  src/lattice/lattice_count_index.cpp
  src/lattice/lattice_frame.cpp
  src/lattice/lattice_listing.cpp
  src/lattice/lattice_passes.cpp
  src/roads/block_walk.cpp
  src/ends/exact_digits.cpp
  src/ends/first_count.cpp
  src/ends/first_listing.cpp
  src/ends/first_scan.cpp
  src/ends/floor_sum.cpp
  src/ends/last_ends.cpp
  src/ends/last_nine_steps.cpp
  src/dispatch/dispatch.cpp
  src/dispatch/nth.cpp
  src/api/api.cpp
  src/api/c_api.cpp
  src/api/c_api_wide.cpp
  src/api/errors.cpp
  src/api/hit_range.cpp
  src/api/names.cpp
  src/api/wide_api.cpp
  src/ends/both_sums_exact.cpp
  src/ends/first_count_wide.cpp
)
# The both-ends count by classes and floor sums, whose cost grows with the
# logarithm of a range past 2^64 wide, has its fast levels in unsigned
# __int128: built where the compiler has it, else wide_sums_none.cpp, and
# the dispatch counts such ranges window by window. Its exact parts and the
# first nine's sums on 320 bits take the library's uint128 on every build.
if(TORVANE_PORTABLE_UINT128)
  set(TORVANE_HAVE_INT128 OFF)
else()
  check_cxx_source_compiles("
__extension__ typedef unsigned __int128 Wide;
int main() { Wide x = 1; return static_cast<int>(x - 1); }
" TORVANE_HAVE_INT128)
endif()
if(TORVANE_HAVE_INT128)
  target_sources(torvane_engine PRIVATE src/ends/both_sums.cpp src/ends/both_sums_fast.cpp src/ends/wide_sums.cpp)
else()
  target_sources(torvane_engine PRIVATE src/ends/wide_sums_none.cpp)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(torvane_engine PRIVATE src/platform/pages_linux.cpp src/platform/cpus_linux.cpp)
else()
  target_sources(torvane_engine PRIVATE src/platform/pages_default.cpp src/platform/cpus_default.cpp)
endif()
target_sources(torvane_engine PRIVATE src/platform/signals_posix.cpp)
torvane_search_settings(torvane_engine PUBLIC)
target_include_directories(torvane_engine PUBLIC
  src/platform src/numeric src/certified src/lattice src/roads src/ends src/dispatch src/api ${PROJECT_BINARY_DIR}/include)
target_link_libraries(torvane_engine PUBLIC torvane::mpfr torvane::gmp Threads::Threads)
target_compile_definitions(torvane_engine PRIVATE TORVANE_BUILDING_LIBRARY)

# A shared library links with link-time optimisation like the programs (the
# walk's inner loop calls the first-nine filter across files); a static one
# holds machine code, not one compiler's intermediate code.
set(_torvane_ipo ${CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE})
if(NOT BUILD_SHARED_LIBS OR NOT _torvane_ipo)
  set(_torvane_ipo OFF)
endif()
set(_torvane_configs ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE} Release RelWithDebInfo MinSizeRel Debug)
list(TRANSFORM _torvane_configs TOUPPER)
list(REMOVE_DUPLICATES _torvane_configs)
set(_torvane_ipo_properties INTERPROCEDURAL_OPTIMIZATION ${_torvane_ipo})
foreach(_torvane_config IN LISTS _torvane_configs)
  list(APPEND _torvane_ipo_properties INTERPROCEDURAL_OPTIMIZATION_${_torvane_config} ${_torvane_ipo})
endforeach()

set_target_properties(torvane_engine PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  ${_torvane_ipo_properties})

# The ABI may change with every minor version while the major one is 0.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(TORVANE_SOVERSION "0.${PROJECT_VERSION_MINOR}")
else()
  set(TORVANE_SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()

add_library(torvane_library)
target_link_libraries(torvane_library PRIVATE $<BUILD_INTERFACE:torvane_engine> torvane::mpfr torvane::gmp Threads::Threads)
target_include_directories(torvane_library PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(torvane_library PUBLIC cxx_std_17)
set_target_properties(torvane_library PROPERTIES
  OUTPUT_NAME torvane
  EXPORT_NAME torvane
  VERSION ${PROJECT_VERSION}
  SOVERSION ${TORVANE_SOVERSION}
  ${_torvane_ipo_properties})
# Every symbol the library needs is found when it is linked, not when a
# program loads it. (Not under the sanitizers: their run-time library comes
# with the program.)
if(BUILD_SHARED_LIBS AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TORVANE_SANITIZE)
  target_link_options(torvane_library PRIVATE LINKER:--no-undefined)
endif()
# Only the interface is exported (cmake/torvane.map).
if(BUILD_SHARED_LIBS AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_link_options(torvane_library PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/torvane.map")
  set_property(TARGET torvane_library APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/torvane.map")
endif()
add_library(torvane::torvane ALIAS torvane_library)

# ---------------------------------------------------------------------------
# Install: the library, the public headers, the CMake package, torvane.pc
# ---------------------------------------------------------------------------
set(TORVANE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/torvane" CACHE STRING
    "Where the CMake package files go, under the prefix")
mark_as_advanced(TORVANE_INSTALL_CMAKEDIR)

install(TARGETS torvane_library EXPORT torvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/torvane/torvane.hpp
  ${PROJECT_SOURCE_DIR}/include/torvane/torvane.h
  ${PROJECT_SOURCE_DIR}/include/torvane/hit.hpp
  ${PROJECT_SOURCE_DIR}/include/torvane/uint128.hpp
  ${PROJECT_BINARY_DIR}/include/torvane/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/torvane)
install(EXPORT torvaneTargets NAMESPACE torvane:: FILE torvaneTargets.cmake DESTINATION ${TORVANE_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/torvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/torvaneConfig.cmake
  INSTALL_DESTINATION ${TORVANE_INSTALL_CMAKEDIR})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/torvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/torvaneConfig.cmake ${PROJECT_BINARY_DIR}/torvaneConfigVersion.cmake
  DESTINATION ${TORVANE_INSTALL_CMAKEDIR})

# torvane.pc finds its prefix from where it lies (${pcfiledir}), so that the
# same file serves any prefix, the package's /usr as well as a --prefix.
set(_torvane_pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${_torvane_pkgconfig_dir}")
  set(TORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _torvane_up "/prefix/${_torvane_pkgconfig_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" _torvane_up "${_torvane_up}")
  set(TORVANE_PC_PREFIX "\${pcfiledir}/${_torvane_up}")
endif()
foreach(_torvane_dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_torvane_dir}}")
    set(TORVANE_PC_${_torvane_dir} "${CMAKE_INSTALL_${_torvane_dir}}")
  else()
    set(TORVANE_PC_${_torvane_dir} "\${prefix}/${CMAKE_INSTALL_${_torvane_dir}}")
  endif()
endforeach()
# What a static link needs besides libtorvane.a: -l flags, not
# Requires.private, so that `pkg-config --cflags --libs torvane` works where
# MPFR's and GMP's own .pc files (their -dev packages) are not installed. A
# static libtorvane.a puts them in Libs, where every link needs them. The
# C++ run time and libm by name: a C program is linked by the C compiler,
# which adds neither.
set(TORVANE_PC_LIBS_DEPS "")
set(_torvane_pc_libdirs "")
foreach(_torvane_dep_library IN ITEMS "${MPFR_LIBRARY}" "${GMP_LIBRARY}")
  get_filename_component(_torvane_dep_dir "${_torvane_dep_library}" DIRECTORY)
  if(NOT _torvane_dep_dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES AND NOT _torvane_dep_dir IN_LIST _torvane_pc_libdirs)
    list(APPEND _torvane_pc_libdirs "${_torvane_dep_dir}")
    string(APPEND TORVANE_PC_LIBS_DEPS "-L${_torvane_dep_dir} ")
  endif()
endforeach()
string(APPEND TORVANE_PC_LIBS_DEPS "-lmpfr -lgmp -pthread -lstdc++ -lm")
if(BUILD_SHARED_LIBS)
  set(TORVANE_PC_LIBS "-ltorvane")
  set(TORVANE_PC_LIBS_PRIVATE "${TORVANE_PC_LIBS_DEPS}")
else()
  set(TORVANE_PC_LIBS "-ltorvane ${TORVANE_PC_LIBS_DEPS}")
  set(TORVANE_PC_LIBS_PRIVATE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/torvane.pc.in ${PROJECT_BINARY_DIR}/torvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/torvane.pc DESTINATION ${_torvane_pkgconfig_dir})

set(TORVANE_HAVE_LIBRARY ON)
