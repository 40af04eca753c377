# The Windows test stage (preset "windows"): the project cross-compiled with mingw-w64 into
# the Win32 layers' test programs, which run under Wine (scripts/test-windows). It goes
# through the same dependency discovery as a native Windows build; this file stands in, in
# this one place, for what the build machine has no mingw build of:
# - fmt, spdlog and Boost are installed as Linux packages only. Their headers serve as
#   header-only libraries (fmt with FMT_HEADER_ONLY; Boost.Stacktrace's Windows backend has
#   no compiled part to miss), offered to find_package below under the names, components
#   and targets of the real packages, which carry no more than those do: no system library,
#   which the library that calls it links itself. A component that is not offered is not
#   found, as it would not be on Windows.
# - GoogleTest is built from the sources Debian ships with libgtest-dev.
# - Qt, RtMidi and libserialport cannot be stood in for: the top-level file does not look for
#   them in this stage, and every folder builds only what needs none of them (the window, the
#   MIDI service and the port listing stay out).

# Only the portable libraries' folders are offered to the cross compiler, so that nothing
# else of /usr/include leaks in.
set(portable_headers ${CMAKE_BINARY_DIR}/portable-include)
file(MAKE_DIRECTORY ${portable_headers})
foreach(library fmt spdlog boost)
  if(NOT EXISTS ${portable_headers}/${library})
    file(CREATE_LINK /usr/include/${library} ${portable_headers}/${library} SYMBOLIC)
  endif()
endforeach()

set(stand_in_packages ${CMAKE_BINARY_DIR}/stand-in-packages)

# Writes the package file find_package(<name>) loads, from `content` with @variables@
# replaced, and points find_package at it.
function(vireline_stand_in_package name content)
  string(TOLOWER ${name} file_name)
  file(CONFIGURE OUTPUT ${stand_in_packages}/${name}/${file_name}-config.cmake CONTENT "${content}" @ONLY)
  set(${name}_DIR ${stand_in_packages}/${name} CACHE PATH "The Windows test stage's stand-in for ${name}" FORCE)
endfunction()

vireline_stand_in_package(fmt [[
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  target_include_directories(fmt::fmt SYSTEM INTERFACE @portable_headers@)
  target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
endif()
]])

vireline_stand_in_package(spdlog [[
include(CMakeFindDependencyMacro)
find_dependency(fmt)
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
  target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
endif()
]])

# Boost's headers and Boost.Stacktrace's Windows backend. Like Boost's own package, the
# backend's target names no system library: its code is compiled into the library that uses
# it, which links the debugger engine and COM itself (common/).
file(STRINGS /usr/include/boost/version.hpp boost_version_line REGEX "^#define BOOST_VERSION [0-9]+$")
string(REGEX MATCH "[0-9]+$" boost_version_number "${boost_version_line}")
math(EXPR boost_major "${boost_version_number} / 100000")
math(EXPR boost_minor "${boost_version_number} / 100 % 1000")
math(EXPR boost_patch "${boost_version_number} % 100")
set(boost_version ${boost_major}.${boost_minor}.${boost_patch})
vireline_stand_in_package(Boost [[
set(Boost_VERSION @boost_version@)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  target_include_directories(Boost::headers SYSTEM INTERFACE @portable_headers@)
  add_library(Boost::stacktrace_windbg INTERFACE IMPORTED)
  target_link_libraries(Boost::stacktrace_windbg INTERFACE Boost::headers)
endif()
set(Boost_FOUND TRUE)
foreach(component IN LISTS Boost_FIND_COMPONENTS)
  if(component STREQUAL "headers" OR component STREQUAL "stacktrace_windbg")
    set(Boost_${component}_FOUND TRUE)
  else()
    set(Boost_${component}_FOUND FALSE)
    if(Boost_FIND_REQUIRED_${component})
      set(Boost_FOUND FALSE)
      set(Boost_NOT_FOUND_MESSAGE "The Windows test stage offers no Boost component ${component}")
    endif()
  endif()
endforeach()
]])
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${Boost_DIR}/boost-config-version.cmake
  VERSION ${boost_version} COMPATIBILITY AnyNewerVersion ARCH_INDEPENDENT)

vireline_stand_in_package(GTest [[
if(NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
]])

# The serial instrument the test programs talk to is the Linux simulator's server, from the
# Linux build.
set(VIRELINE_SERIAL_SIM_SERVER "" CACHE FILEPATH "vireline-serial-sim-server of the Linux build")
if(NOT VIRELINE_SERIAL_SIM_SERVER)
  message(FATAL_ERROR "VIRELINE_SERIAL_SIM_SERVER must name vireline-serial-sim-server of the Linux build")
endif()
