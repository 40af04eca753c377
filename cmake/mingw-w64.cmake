# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant, for
# std::thread), for the test programs that run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The toolchain's own libraries linked in, so that a program runs under Wine without its
# DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Windows programs, run by CTest through Wine's launcher.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
