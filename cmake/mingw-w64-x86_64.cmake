# Cross-building the Windows programs on Debian with its MinGW-w64 (POSIX threads variant,
# which gives std::thread and std::mutex through winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_orvane_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_orvane_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_orvane_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_orvane_triple}-windres)
set(CMAKE_AR ${_orvane_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_orvane_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW root and from the folders the build names
# (ORVANE_WINDOWS_DEPS); never from the Linux system's own.
set(CMAKE_FIND_ROOT_PATH /usr/${_orvane_triple})
if(DEFINED ENV{ORVANE_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{ORVANE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and the programs the build runs go through Wine's 64-bit loader.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
