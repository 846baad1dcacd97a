# tessary_library(NAME <name> SRCS <files> [DEPS <targets>] [TESTS <files>] [TEST_DEPS <targets>])
#
# Declares the static library tessary_<name> from its explicit source list, linked PUBLIC to its
# dependencies, and, when TESTS are given, the test binary <name>_test registered with CTest.
# TEST_DEPS are what the test binary links besides the library (test-only helper targets, say).
#
# A target sees only its own headers ("<name>/...", from src/<name>) and those of the targets it
# links: each library's folder is reached through an include directory of its own that holds
# nothing else. A listed source that does not exist fails the configuration.
include(GoogleTest)

# Fails the configuration when one of the files does not exist; files under the build tree are
# generated at build time and not checked.
function(tessary_require_files)
  foreach(f ${ARGN})
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${abs}" "${PROJECT_BINARY_DIR}/" generated)
    if(NOT generated EQUAL 0 AND NOT EXISTS "${abs}")
      message(FATAL_ERROR "${abs} is listed in ${CMAKE_CURRENT_LIST_FILE} but does not exist")
    endif()
  endforeach()
endfunction()

# The include directory through which the headers of src/<folder> are seen as "<folder>/...":
# a link to every entry of the folder except its testing/ subfolder, which holds test-only
# helpers reached through tessary_testing_headers. A file added to the folder re-runs the
# configuration.
function(tessary_public_headers target folder)
  set(src ${PROJECT_SOURCE_DIR}/src/${folder})
  set(inc ${PROJECT_BINARY_DIR}/include/${folder}/${folder})
  file(REMOVE_RECURSE ${inc})
  file(MAKE_DIRECTORY ${inc})
  file(GLOB entries RELATIVE ${src} ${src}/*)
  foreach(e ${entries})
    if(NOT e STREQUAL "testing")
      file(CREATE_LINK ${src}/${e} ${inc}/${e} SYMBOLIC)
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/include/${folder})
endfunction()

# tessary_testing(NAME <name> [SRCS <files>] DEPS <targets>)
#
# The test-only helper target tessary_<name>_testing over src/<name>/testing/ (seen as
# "<name>/testing/..."): a static library when SRCS are given, else headers only. Only test
# binaries link it.
function(tessary_testing)
  cmake_parse_arguments(T "" "NAME" "SRCS;DEPS" ${ARGN})
  if(NOT TESSARY_BUILD_TESTS)
    return()
  endif()
  set(lib tessary_${T_NAME}_testing)
  set(inc ${PROJECT_BINARY_DIR}/include/${T_NAME}_testing/${T_NAME})
  file(MAKE_DIRECTORY ${inc})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${T_NAME}/testing ${inc}/testing SYMBOLIC)
  if(T_SRCS)
    tessary_require_files(${T_SRCS})
    add_library(${lib} STATIC ${T_SRCS})
    target_include_directories(${lib} PUBLIC ${PROJECT_BINARY_DIR}/include/${T_NAME}_testing)
    target_link_libraries(${lib} PUBLIC ${T_DEPS} GTest::gtest)
    tessary_warnings(${lib})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_BINARY_DIR}/include/${T_NAME}_testing)
    target_link_libraries(${lib} INTERFACE ${T_DEPS} GTest::gtest)
  endif()
endfunction()

function(tessary_library)
  cmake_parse_arguments(T "" "NAME" "SRCS;DEPS;TESTS;TEST_DEPS;DEFS" ${ARGN})
  set(lib tessary_${T_NAME})
  tessary_require_files(${T_SRCS} ${T_TESTS})
  add_library(${lib} STATIC ${T_SRCS})
  tessary_public_headers(${lib} ${T_NAME})
  target_link_libraries(${lib} PUBLIC ${T_DEPS})
  if(T_DEFS)
    target_compile_definitions(${lib} PRIVATE ${T_DEFS})
  endif()
  tessary_warnings(${lib})
  if(T_TESTS AND TESSARY_BUILD_TESTS)
    add_executable(${T_NAME}_test ${T_TESTS})
    target_link_libraries(${T_NAME}_test PRIVATE ${lib} ${T_TEST_DEPS} GTest::gmock GTest::gtest_main)
    tessary_warnings(${T_NAME}_test)
    gtest_discover_tests(${T_NAME}_test
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "TESSARY_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSARY_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()

# Our own targets only: third-party headers come in as system headers and are not checked.
# -Wconversion flags implicit conversions that can change a value (narrowing, integer to floating
# point and back); -Wshadow flags a name that hides another in an enclosing scope.
function(tessary_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers -Wshadow
                                           -Wconversion)
  if(TESSARY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
