# Cross build for Windows on x86_64 with Debian's mingw-w64 (posix threads: std::thread, coroutines).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
kestrune_mingw_toolchain(x86_64)
