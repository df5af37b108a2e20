# cmake -DSOURCE_DIR=DIR -P include_check.cmake
#
# Fails, naming each offending line, iff a source under DIR includes a path
# with a ".." component ("../x.h", "common/../resource/x.h"); see
# cmake/library.cmake.
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cc
     ${SOURCE_DIR}/*.inc)
set(offenders "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?\\.\\.[/\">]")
  foreach(line IN LISTS lines)
    string(APPEND offenders "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR
    "an include path with \"..\" reaches past the layers; include "
    "\"LIBRARY/header.h\" of a library the target depends on:${offenders}")
endif()
