# 32-bit Windows, cross-built with Debian's mingw-w64 and run under Wine with wine32 installed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVANE_MINGW_TRIPLE i686-w64-mingw32)
set(KELVANE_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
