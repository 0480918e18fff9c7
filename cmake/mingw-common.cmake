# Shared by the two mingw-w64 toolchains: set KELVANE_MINGW_TRIPLE before including this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)

# The posix flavour of the compiler: std::thread and std::mutex need its threading model.
find_program(CMAKE_C_COMPILER NAMES ${KELVANE_MINGW_TRIPLE}-gcc-posix ${KELVANE_MINGW_TRIPLE}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${KELVANE_MINGW_TRIPLE}-g++-posix ${KELVANE_MINGW_TRIPLE}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${KELVANE_MINGW_TRIPLE}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "${KELVANE_MINGW_TRIPLE}: the mingw-w64 compilers are missing "
                      "(apt-get install g++-mingw-w64 mingw-w64-tools)")
endif()

# The target's libraries, and the header-only packages taken from the build machine
# (cross-packages/).
set(CMAKE_FIND_ROOT_PATH /usr/${KELVANE_MINGW_TRIPLE} ${CMAKE_CURRENT_LIST_DIR}/cross-packages)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C run-time's POSIX names for the thread-safe time calls (gmtime_r, localtime_r), which
# mingw-w64 declares only on request; the value is the one its pthread headers give it.
set(CMAKE_CXX_FLAGS_INIT "-D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")

# One self-contained .exe each: no libstdc++, libgcc or winpthread DLL to ship or to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and test discovery run the programs through Wine.
find_program(KELVANE_WINE NAMES ${KELVANE_WINE_NAMES} PATHS /usr/lib/wine)
if(KELVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVANE_WINE})
endif()
