# Every dependency is a Debian package installed by ./run (see scripts/packages.txt).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
  return()
endif()

# The crypto and HTTP backends the modules link; Windows uses the system's own (BCrypt, WinHTTP).
set(KESTRUNE_CRYPTO_BACKEND openssl)
set(KESTRUNE_HTTP_BACKEND curl)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
set(KESTRUNE_CRYPTO_LIBS OpenSSL::Crypto)
# The transports reach libcurl through kestrune_curl (src/curl), which opens it at run time.
set(KESTRUNE_HTTP_LIBS kestrune_curl)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Libraries the client opens at run time, once it needs them, by soname; the package depends on
# them all the same (cmake/Packaging.cmake).
set(KESTRUNE_TRAY_LIBRARY "libayatana-appindicator3.so.1")
set(KESTRUNE_NOTIFY_LIBRARY "libnotify.so.4")
set(KESTRUNE_CURL_LIBRARY "libcurl.so.4")
set(KESTRUNE_OPENED_LIBRARIES ${KESTRUNE_TRAY_LIBRARY} ${KESTRUNE_NOTIFY_LIBRARY} ${KESTRUNE_CURL_LIBRARY})

# Standalone Asio is header-only.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

if(KESTRUNE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
