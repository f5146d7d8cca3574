# Build settings: service addresses and the settings-file cipher pair.
# Defaults live under the reserved .example domain; installers override them
# with -D on the cmake command line, tests and the demo with environment variables.
set(KESTRUNE_API_BASE_URL "https://api.kestrune.example" CACHE STRING "Service API base URL")
set(KESTRUNE_WEB_BASE_URL "https://kestrune.example" CACHE STRING "Service web base URL (subscription page, rule sets)")
set(KESTRUNE_UPDATE_URL "https://update.kestrune.example/releases" CACHE STRING "Update service URL")
set(KESTRUNE_SERVICE_DOMAIN_1 "kestrune.example" CACHE STRING "Service domain routed directly")
set(KESTRUNE_SERVICE_DOMAIN_2 "api.kestrune.example" CACHE STRING "Service domain routed directly")
set(KESTRUNE_SERVICE_DOMAIN_3 "kestrunevpn.example" CACHE STRING "Service domain routed directly")
set(KESTRUNE_SERVICE_DOMAIN_4 "api.kestrunevpn.example" CACHE STRING "Service domain routed directly")
set(KESTRUNE_CONNECTIVITY_CHECK_URL "http://connectivity.kestrune.example/generate_204" CACHE STRING "Connectivity check URL")
set(KESTRUNE_WEBVIEW_RUNTIME_URL "https://webkitgtk.org/" CACHE STRING "Web view runtime download page")
set(KESTRUNE_SETTINGS_KEY "Orchard-Lantern-Quiet-Meadow-042" CACHE STRING "Default settings-file key (32 bytes)")
set(KESTRUNE_SETTINGS_NONCE "PlumNectar#7" CACHE STRING "Default settings-file nonce (12 bytes)")

# Platform tag from the build target, never hard-coded.
if(WIN32)
  set(KESTRUNE_OS "windows")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" KESTRUNE_OS)
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" KESTRUNE_ARCH)
if(KESTRUNE_ARCH MATCHES "^(amd64|x64)$")
  set(KESTRUNE_ARCH "x86_64")
elseif(KESTRUNE_ARCH MATCHES "^(i[3-6]86|x86)$")
  set(KESTRUNE_ARCH "x86")
elseif(KESTRUNE_ARCH STREQUAL "arm64")
  set(KESTRUNE_ARCH "aarch64")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_config.hpp @ONLY)
add_library(build_config INTERFACE)
target_include_directories(build_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
# The version text lives in one object of its own, so a build that differs only in it relinks.
target_link_libraries(build_config INTERFACE kestrune_version)
