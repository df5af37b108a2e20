# wordoracle_library(NAME [DEPENDS LIBRARY...])
#
# Makes src/NAME the static library wordoracle_NAME. Its headers are reached
# as "NAME/x.h" through an include directory of its own, which holds nothing
# but src/NAME, and only a target that links the library gets it. The
# libraries it DEPENDS on (their short names) are linked PRIVATE: a library
# reaches the headers of the ones it declares and of no other, so an include
# across the layers that the architecture does not allow fails to build. So
# does an include whose path holds a ".." component (see below).
#
# With the tests on, it also makes the library's unit-test executable
# wordoracle_NAME_tests, to which src/NAME adds its *_test.cc files. It links
# the library, the libraries it DEPENDS on and GoogleTest, and so is built
# against the same include directories as the library itself (and the shared
# test helpers, "tests/..."): a test too keeps to its layer. CTest runs each
# of its tests on its own, and the whole executable once more as on a
# processor without AVX2 or AVX-512 (wordoracle_NAME_tests.without_avx2): the
# C library hides those features when told so. That run checks that every
# feature query and every choice of a kernel honours what the C library
# offers (common/cpu_features_test.cc), and takes the plain path of code
# that picks one by the features without a way for a test to force it.
function(wordoracle_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set(target wordoracle_${name})
  set(include_dir ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${include_dir}/${name}
       SYMBOLIC)
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${include_dir})
  add_dependencies(${target} wordoracle_include_check)
  foreach(dependency IN LISTS arg_DEPENDS)
    target_link_libraries(${target} PRIVATE wordoracle_${dependency})
  endforeach()

  if(WORDORACLE_TESTS)
    add_executable(${target}_tests)
    target_link_libraries(${target}_tests PRIVATE
      ${target} wordoracle_test_support GTest::gtest_main)
    wordoracle_test_header(${target}_tests)
    foreach(dependency IN LISTS arg_DEPENDS)
      target_link_libraries(${target}_tests PRIVATE wordoracle_${dependency})
    endforeach()
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60)
    add_test(NAME ${target}_tests.without_avx2 COMMAND ${target}_tests)
    set_tests_properties(${target}_tests.without_avx2 PROPERTIES
      ENVIRONMENT "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-AVX512F,-AVX512BW,-AVX512_VBMI"
      TIMEOUT 600)
  endif()
endfunction()

# No source in src/ may include a path with a ".." component: such a path is
# found beside the including file, and from there it reaches every directory
# of src/, past the include directories that keep each library to its layer.
# Every library depends on this check, which runs again whenever a source
# changes; a source that breaks the rule stops the build with its name.
file(GLOB_RECURSE wordoracle_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cc
     ${PROJECT_SOURCE_DIR}/src/*.inc)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/include_check.stamp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src
          -P ${PROJECT_SOURCE_DIR}/cmake/include_check.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/include_check.stamp
  DEPENDS ${wordoracle_sources} ${PROJECT_SOURCE_DIR}/cmake/include_check.cmake
  COMMENT "Checking that no source in src/ includes a path with \"..\""
  VERBATIM)
add_custom_target(wordoracle_include_check
                  DEPENDS ${PROJECT_BINARY_DIR}/include_check.stamp)
