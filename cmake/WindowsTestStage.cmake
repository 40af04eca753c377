# The Windows test stage (preset "windows"): the Win32 layers of the engine and the
# application, with the engine's update procedures, built with mingw-w64 into test programs
# that run under Wine (scripts/test-windows). Qt, RtMidi and libserialport have no mingw build
# here, so every folder builds only what needs none of them: the window, the MIDI service and
# the port listing stay out.

find_package(Threads REQUIRED)

# fmt, spdlog and Boost are used header-only from the build machine's headers. Only those
# three folders are offered to the cross compiler, so nothing else of /usr/include leaks in.
set(portable_headers ${CMAKE_BINARY_DIR}/portable-include)
file(MAKE_DIRECTORY ${portable_headers})
foreach(library fmt spdlog boost)
  if(NOT EXISTS ${portable_headers}/${library})
    file(CREATE_LINK /usr/include/${library} ${portable_headers}/${library} SYMBOLIC)
  endif()
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${portable_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
# Boost.Stacktrace's Windows backend, through the debugger engine.
add_library(Boost::stacktrace_windbg INTERFACE IMPORTED)
target_include_directories(Boost::stacktrace_windbg SYSTEM INTERFACE ${portable_headers})
target_link_libraries(Boost::stacktrace_windbg INTERFACE dbgeng ole32)

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN)

# The serial instrument the test programs talk to is the Linux simulator's server, from the
# Linux build.
set(VIRELINE_SERIAL_SIM_SERVER "" CACHE FILEPATH "vireline-serial-sim-server of the Linux build")
if(NOT VIRELINE_SERIAL_SIM_SERVER)
  message(FATAL_ERROR "VIRELINE_SERIAL_SIM_SERVER must name vireline-serial-sim-server of the Linux build")
endif()

# GoogleTest from the sources Debian ships with libgtest-dev.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

add_subdirectory(common)
add_subdirectory(engine)
add_subdirectory(ui)
add_subdirectory(app)
add_subdirectory(tests/support)
add_subdirectory(tests/sim)
add_subdirectory(tests/windows)
