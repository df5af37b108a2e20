# wordoracle_library(NAME [DEPENDS LIBRARY...])
#
# Makes src/NAME the static library wordoracle_NAME. Its headers are reached
# as "NAME/x.h" through an include directory of its own, which holds nothing
# but src/NAME, and only a target that links the library gets it. The
# libraries it DEPENDS on (their short names) are linked PRIVATE: a library
# reaches the headers of the ones it declares and of no other, so an include
# across the layers that the architecture does not allow fails to build.
function(wordoracle_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set(target wordoracle_${name})
  set(include_dir ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${include_dir}/${name}
       SYMBOLIC)
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${include_dir})
  foreach(dependency IN LISTS arg_DEPENDS)
    target_link_libraries(${target} PRIVATE wordoracle_${dependency})
  endforeach()
endfunction()
