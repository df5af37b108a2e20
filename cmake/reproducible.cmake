# Reproducible builds: the same commit gives the same bytes wherever and
# whenever it is built.
#
# - Source and build directories are written into objects as "." and "build"
#   (in debugging information and in any expanded __FILE__), so the clone's
#   path leaves no trace. The build directory's mapping is given last, so
#   that it is tried first when it lies inside the source tree.
# - Archives are written deterministically: no timestamps, owners or modes.
# - Nothing reads the clock; SOURCE_DATE_EPOCH, where the packaging tools read
#   the time, is set by the scripts that build a release to the commit's date.
add_compile_options(-Wdate-time
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
