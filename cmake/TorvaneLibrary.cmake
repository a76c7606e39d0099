# The library others build on: libtorvane.so and libtorvane.a, with the
# public headers include/torvane/torvane.hpp and hit.hpp, a CMake package
# (find_package(torvane CONFIG): torvane::torvane, torvane::torvane_static)
# and a pkg-config file (torvane.pc).
#
# Included by the top-level CMakeLists.txt once torvane_search and
# torvane_certified are defined: the library is compiled from their sources,
# with their definitions and include directories, so that a file added to
# either is in the library too. It is compiled once more, position
# independent, without link-time optimisation (an LTO static library would
# hold one compiler's intermediate code, not machine code), and with only
# the functions of torvane.hpp visible from the shared library.
#
# The CMake names: torvane is the program, so the library's targets are
# torvane_shared and torvane_static (exported as torvane::torvane and
# torvane::torvane_static), both with the file name libtorvane.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_torvane_library_sources)
foreach(_torvane_part IN ITEMS torvane_search torvane_certified)
  get_target_property(_torvane_part_sources ${_torvane_part} SOURCES)
  list(APPEND _torvane_library_sources ${_torvane_part_sources})
endforeach()

# MPFR and GMP as targets, so that the exported static library names them
# (the package's config file finds them again on the consumer's machine).
foreach(_torvane_dep IN ITEMS mpfr gmp)
  string(TOUPPER ${_torvane_dep} _torvane_dep_upper)
  if(NOT TARGET torvane::${_torvane_dep})
    add_library(torvane::${_torvane_dep} UNKNOWN IMPORTED)
    set_target_properties(torvane::${_torvane_dep} PROPERTIES IMPORTED_LOCATION "${${_torvane_dep_upper}_LIBRARY}")
  endif()
endforeach()

add_library(torvane_objects OBJECT ${_torvane_library_sources})
target_compile_definitions(torvane_objects PRIVATE
  $<TARGET_PROPERTY:torvane_search,COMPILE_DEFINITIONS>
  $<TARGET_PROPERTY:torvane_certified,COMPILE_DEFINITIONS>)
target_include_directories(torvane_objects PRIVATE
  $<TARGET_PROPERTY:torvane_search,INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:torvane_certified,INCLUDE_DIRECTORIES>)
target_compile_options(torvane_objects PRIVATE
  $<TARGET_PROPERTY:torvane_search,COMPILE_OPTIONS>
  $<TARGET_PROPERTY:torvane_certified,COMPILE_OPTIONS>)
target_link_libraries(torvane_objects PRIVATE torvane_warnings)

set(_torvane_no_lto INTERPROCEDURAL_OPTIMIZATION OFF)
foreach(_torvane_config IN LISTS CMAKE_CONFIGURATION_TYPES CMAKE_BUILD_TYPE ITEMS Release RelWithDebInfo MinSizeRel Debug)
  string(TOUPPER "${_torvane_config}" _torvane_config)
  list(APPEND _torvane_no_lto INTERPROCEDURAL_OPTIMIZATION_${_torvane_config} OFF)
endforeach()
list(REMOVE_DUPLICATES _torvane_no_lto)

set_target_properties(torvane_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  ${_torvane_no_lto})

# The ABI may change with every minor version while the major one is 0.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(TORVANE_SOVERSION "0.${PROJECT_VERSION_MINOR}")
else()
  set(TORVANE_SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()

add_library(torvane_shared SHARED $<TARGET_OBJECTS:torvane_objects>)
add_library(torvane_static STATIC $<TARGET_OBJECTS:torvane_objects>)
set_target_properties(torvane_shared PROPERTIES
  OUTPUT_NAME torvane
  EXPORT_NAME torvane
  VERSION ${PROJECT_VERSION}
  SOVERSION ${TORVANE_SOVERSION}
  ${_torvane_no_lto})
set_target_properties(torvane_static PROPERTIES
  OUTPUT_NAME torvane
  EXPORT_NAME torvane_static
  ${_torvane_no_lto})
foreach(_torvane_library IN ITEMS torvane_shared torvane_static)
  target_include_directories(${_torvane_library} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${_torvane_library} PUBLIC cxx_std_20)
  target_link_libraries(${_torvane_library} PRIVATE torvane::mpfr torvane::gmp Threads::Threads)
endforeach()
# Every symbol the library needs is found when it is linked, not when a
# program loads it. (Not under the sanitizers: their run-time library comes
# with the program.)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TORVANE_SANITIZE)
  target_link_options(torvane_shared PRIVATE LINKER:--no-undefined)
endif()
add_library(torvane::torvane ALIAS torvane_shared)
add_library(torvane::torvane_static ALIAS torvane_static)

# ---------------------------------------------------------------------------
# Install: the libraries, the one public header, the CMake package, torvane.pc
# ---------------------------------------------------------------------------
set(TORVANE_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/torvane" CACHE STRING
    "Where the CMake package files go, under the prefix")
mark_as_advanced(TORVANE_INSTALL_CMAKEDIR)

install(TARGETS torvane_shared torvane_static EXPORT torvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/torvane/torvane.hpp ${PROJECT_SOURCE_DIR}/include/torvane/hit.hpp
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
# MPFR's and GMP's own .pc files (their -dev packages) are not installed.
set(TORVANE_PC_LIBS_PRIVATE "")
set(_torvane_pc_libdirs "")
foreach(_torvane_dep_library IN ITEMS "${MPFR_LIBRARY}" "${GMP_LIBRARY}")
  get_filename_component(_torvane_dep_dir "${_torvane_dep_library}" DIRECTORY)
  if(NOT _torvane_dep_dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES AND NOT _torvane_dep_dir IN_LIST _torvane_pc_libdirs)
    list(APPEND _torvane_pc_libdirs "${_torvane_dep_dir}")
    string(APPEND TORVANE_PC_LIBS_PRIVATE "-L${_torvane_dep_dir} ")
  endif()
endforeach()
string(APPEND TORVANE_PC_LIBS_PRIVATE "-lmpfr -lgmp -pthread")
configure_file(${CMAKE_CURRENT_LIST_DIR}/torvane.pc.in ${PROJECT_BINARY_DIR}/torvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/torvane.pc DESTINATION ${_torvane_pkgconfig_dir})

set(TORVANE_HAVE_LIBRARY ON)
