# Module boundaries: each module is compiled against an include root of its own in the build tree
# (build/include/<module>/<dir>/<file>.hpp, links to the headers of the folders its sources live
# in), so a module sees another module's headers only by depending on it. Headers are still
# included as "<dir>/<file>.hpp" relative to src/ or common/.

# kestrune_expose_headers(<target> <folder>...)
#   Gives <target> an include root holding the headers of the given source folders (absolute).
function(kestrune_expose_headers target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(dir ${ARGN})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${dir})
    if(rel MATCHES "^\\.\\.")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/common ${dir})
    endif()
    # Programs outside src/ and common/ (tools) name their own include folders.
    if(rel MATCHES "^\\.\\.")
      continue()
    endif()
    file(MAKE_DIRECTORY ${root}/${rel})
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.hpp)
    foreach(header ${headers})
      cmake_path(GET header FILENAME name)
      file(CREATE_LINK ${header} ${root}/${rel}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# kestrune_module(<name> SOURCES ... [DEPS ...])
#   A static library for one module of src/ or common/, seeing its own headers and those of DEPS.
function(kestrune_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  set(dirs "")
  foreach(source ${M_SOURCES})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH dir)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  kestrune_expose_headers(${name} ${dirs})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
endfunction()

# kestrune_header_module(<name> [DEPS ...])
#   A header-only module: the headers of the current source folder.
function(kestrune_header_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  kestrune_expose_headers(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} INTERFACE ${M_DEPS})
endfunction()

# kestrune_test(<name> SOURCES ... [DEPS ...])
#   A GoogleTest executable whose cases are registered one by one with CTest. Tests are not
#   modules: they may reach any header (they still link only what they use).
function(kestrune_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KESTRUNE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KESTRUNE_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(WIN32)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/windows_posix_env.hpp)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Cross builds run each test program whole (under Wine), so nothing runs at build time.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Adds every immediate sub-folder of the current source folder that has a CMakeLists.txt.
# EXCEPT names the folders to leave out.
function(kestrune_add_subfolders)
  cmake_parse_arguments(S "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  if(S_EXCEPT)
    list(REMOVE_ITEM children ${S_EXCEPT})
  endif()
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
