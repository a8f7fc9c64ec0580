# Cross-builds for 64-bit Windows with Debian's MinGW-w64 in its POSIX thread model (the win32
# model has no std::thread).  Everything is linked statically, so that the executables need no DLL
# beside them: only the system's own (KERNEL32, msvcrt and the like).
#
# CHUNKEDIT_DEPS_PREFIX names a folder with the libraries built for Windows (include/, lib/,
# lib/pkgconfig/), as scripts/build-windows.sh makes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Read as given (a cache entry made here would hide a -D value on the first configure), and
# handed to the compiler checks' own projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CHUNKEDIT_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CHUNKEDIT_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must find the Windows libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${CHUNKEDIT_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The tests run under Wine.  Its 64-bit loader is not on PATH in Debian's wine64 package.
find_program(CHUNKEDIT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CHUNKEDIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CHUNKEDIT_WINE})
endif()
