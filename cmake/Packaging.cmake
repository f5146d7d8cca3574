# The Linux installation and its Debian package (`./run package`, CPack DEB). Everything of the
# program lives in one folder, /usr/lib/kestrune: the client finds the tunnel core beside itself,
# and a folder the user cannot write tells the client the package manager updates it.
if(WIN32)
  return()
endif()

set(KESTRUNE_APP_ID "com.kestrune.Vpn")
set(KESTRUNE_INSTALL_DIR "lib/kestrune")
set(KESTRUNE_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging/linux")
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS kestrune RUNTIME DESTINATION ${KESTRUNE_INSTALL_DIR})
install(TARGETS devcore LIBRARY DESTINATION ${KESTRUNE_INSTALL_DIR} NAMELINK_SKIP)
if(TARGET kestrune-tunnel-helper)
  install(TARGETS kestrune-tunnel-helper RUNTIME DESTINATION ${KESTRUNE_INSTALL_DIR})
endif()
if(EXISTS "${KESTRUNE_PACKAGING_DIR}/${KESTRUNE_APP_ID}.policy")
  install(FILES "${KESTRUNE_PACKAGING_DIR}/${KESTRUNE_APP_ID}.policy" DESTINATION share/polkit-1/actions)
endif()

# The command on PATH: a relative link, so the program still reads its own folder.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/kestrune/kestrune ${CMAKE_BINARY_DIR}/packaging/kestrune SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kestrune DESTINATION bin)

install(FILES "${KESTRUNE_PACKAGING_DIR}/${KESTRUNE_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${KESTRUNE_PACKAGING_DIR}/${KESTRUNE_APP_ID}.metainfo.xml" DESTINATION share/metainfo)

# Icons for every usual size, drawn from the application's own picture.
find_program(KESTRUNE_RSVG_CONVERT rsvg-convert)
if(NOT KESTRUNE_RSVG_CONVERT)
  message(STATUS "rsvg-convert not found: the package carries only the scalable icon")
endif()
set(KESTRUNE_ICON_SVG "${PROJECT_SOURCE_DIR}/ui/assets/app.svg")
set(icon_files "")
if(KESTRUNE_RSVG_CONVERT)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/${KESTRUNE_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
      COMMAND ${KESTRUNE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${KESTRUNE_ICON_SVG}
      DEPENDS ${KESTRUNE_ICON_SVG} VERBATIM)
    list(APPEND icon_files ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
install(FILES ${KESTRUNE_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME ${KESTRUNE_APP_ID}.svg)

# Debian's documentation files: the copyright and the changelog, compressed as policy asks.
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND sh -c "gzip -9n < '${KESTRUNE_PACKAGING_DIR}/changelog' > '${changelog_gz}'"
  DEPENDS ${KESTRUNE_PACKAGING_DIR}/changelog VERBATIM)
install(FILES ${KESTRUNE_PACKAGING_DIR}/copyright ${changelog_gz} DESTINATION share/doc/kestrune)

# The command line's completion, once there is one.
if(EXISTS "${KESTRUNE_PACKAGING_DIR}/kestrune.bash-completion")
  install(FILES "${KESTRUNE_PACKAGING_DIR}/kestrune.bash-completion" DESTINATION share/bash-completion/completions
          RENAME kestrune)
endif()

# Everything the package carries; `./run package` builds this target, then runs CPack.
add_custom_target(kestrune-package-contents DEPENDS ${icon_files} ${changelog_gz})
add_dependencies(kestrune-package-contents kestrune devcore)
if(TARGET kestrune-tunnel-helper)
  add_dependencies(kestrune-package-contents kestrune-tunnel-helper)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kestrune")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_CONTACT "Kestrune <support@kestrune.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the Kestrune VPN service")
# The synopsis above comes first; CPack indents these lines itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Signs in to a Kestrune account, lists the service's servers with live
latencies and connects through a system-wide tunnel, a local HTTP/SOCKS5
proxy port, or both. The tunnel runs in a small privileged helper that
polkit starts on request; the window itself never runs as root.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrune.example/")
# Dependencies come from the programs' own libraries (dpkg-shlibdeps), and from the libraries
# the client opens at run time, which no ELF header names: their packages' shlibs entries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(opened_depends "")
foreach(soname ${KESTRUNE_OPENED_LIBRARIES})
  string(REGEX REPLACE "^(.+)\\.so\\.([0-9]+)$" "\\1;\\2" parts "${soname}")
  list(GET parts 0 name)
  list(GET parts 1 version)
  execute_process(COMMAND sh -c "grep -h '^${name} ${version} ' /var/lib/dpkg/info/*.shlibs | head -1"
                  OUTPUT_VARIABLE entry OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(entry STREQUAL "")
    message(WARNING "no shlibs entry for ${soname}: the package does not depend on it")
    continue()
  endif()
  string(REGEX MATCH "^[^ ]+ [^ ]+ (.+)$" matched "${entry}")
  list(APPEND opened_depends "${CMAKE_MATCH_1}")
endforeach()
list(JOIN opened_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
include(CPack)
