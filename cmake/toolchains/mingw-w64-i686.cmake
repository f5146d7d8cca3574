# Cross build for Windows on i686 with Debian's mingw-w64 (posix threads: std::thread, coroutines).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
kestrune_mingw_toolchain(i686)
