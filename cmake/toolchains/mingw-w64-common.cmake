# Shared by the i686 and x86_64 toolchain files.
macro(kestrune_mingw_toolchain arch)
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_SYSTEM_PROCESSOR ${arch})
  set(triplet ${arch}-w64-mingw32)
  # The -posix compilers: the win32 thread model has no std::thread.
  set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
  set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
  set(CMAKE_RC_COMPILER ${triplet}-windres)
  set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
  # The dependency prefix built by ./run (scripts/windows-deps.sh).
  if(DEFINED ENV{KESTRUNE_WINDOWS_DEPS})
    list(APPEND CMAKE_FIND_ROOT_PATH $ENV{KESTRUNE_WINDOWS_DEPS})
  endif()
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # Programs run under Wine where the build needs to run one (test discovery).
  find_program(KESTRUNE_WINE wine)
  if(KESTRUNE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRUNE_WINE})
  endif()
  # No runtime DLL beside the program: the C and C++ runtimes and winpthread are linked in.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
endmacro()
