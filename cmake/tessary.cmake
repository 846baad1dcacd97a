# tessary_library(NAME <name> SRCS <files> [DEPS <targets>] [TESTS <files>] [TEST_DEPS <targets>])
#
# Declares the static library tessary_<name> from its explicit source list, linked PUBLIC to its
# dependencies, and, when TESTS are given, the test binary <name>_test registered with CTest.
include(GoogleTest)

function(tessary_library)
  cmake_parse_arguments(T "" "NAME" "SRCS;DEPS;TESTS;TEST_DEPS;DEFS" ${ARGN})
  set(lib tessary_${T_NAME})
  add_library(${lib} STATIC ${T_SRCS})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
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

function(tessary_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(TESSARY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
