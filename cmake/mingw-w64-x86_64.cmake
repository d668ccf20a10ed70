# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threads variant, which std::thread and Qt need). Used for the Qt prefix
# that tools/build-windows.sh builds and for the project itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TK40M_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TK40M_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TK40M_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TK40M_MINGW}-windres)
set(CMAKE_AR ${TK40M_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TK40M_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${TK40M_MINGW})
# Programs run on the build machine come from its own system; headers,
# libraries and packages only from the cross prefix (and CMAKE_PREFIX_PATH).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefixes given (the Qt prefix) are roots of their own.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
