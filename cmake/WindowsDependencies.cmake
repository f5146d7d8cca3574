# Windows (mingw-w64 cross build): the platform's own HTTP (WinHTTP) and crypto (BCrypt), the
# header-only libraries from Debian's -dev packages, and zstd, the QR encoder, fmt, spdlog and
# GoogleTest built from Debian's sources by ./run into the prefix the toolchain file names
# (KESTRUNE_WINDOWS_DEPS).
set(KESTRUNE_CRYPTO_BACKEND bcrypt)
set(KESTRUNE_HTTP_BACKEND winhttp)
set(KESTRUNE_CRYPTO_LIBS bcrypt)
set(KESTRUNE_HTTP_LIBS winhttp)

find_package(Threads REQUIRED)
find_path(KESTRUNE_DEPS_INCLUDE NAMES zstd.h qrencode.h nlohmann/json.hpp asio.hpp httplib.h REQUIRED)
find_library(KESTRUNE_ZSTD_LIB NAMES zstd libzstd_static REQUIRED)
find_library(KESTRUNE_QRENCODE_LIB NAMES qrencode REQUIRED)

# Windows 10 and later; asio and cpp-httplib read these.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

function(kestrune_interface name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${KESTRUNE_DEPS_INCLUDE})
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

kestrune_interface(nlohmann_json::nlohmann_json)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
kestrune_interface(PkgConfig::ZSTD ${KESTRUNE_ZSTD_LIB})
kestrune_interface(PkgConfig::QRENCODE ${KESTRUNE_QRENCODE_LIB})
find_package(httplib CONFIG REQUIRED)
# Its exported target names the certificate-store libraries its TLS support uses; it is built
# without TLS here, and the i686 toolchain has no cryptui to link.
set_property(TARGET httplib::httplib PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads ws2_32)
kestrune_interface(PkgConfig::HTTPLIB httplib::httplib ws2_32)

add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_include_directories(asio SYSTEM INTERFACE ${KESTRUNE_DEPS_INCLUDE})
target_link_libraries(asio INTERFACE Threads::Threads ws2_32 mswsock)

if(KESTRUNE_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
endif()
