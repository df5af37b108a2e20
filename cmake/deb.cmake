# Packs the installation of a release build as a Debian binary package.
#
#   cmake -DBINARY_DIR=DIR -DCONTROL_IN=FILE -DCHANGELOG=FILE
#         -DLINTIAN_OVERRIDES=FILE -DPROJECT_VERSION=V -DWORDORACLE_DEB_ARCH=ARCH
#         -DWORDORACLE_BUILT_USING=TEXT -DOUTPUT=FILE -P cmake/deb.cmake
#
# The build directory's installation (stripped, under /usr) is staged in
# DIR/deb-root with the control file and the checksums of every file, and
# dpkg-deb packs it, owned by root. The package also carries its lintian
# overrides, each with its reason. Every time stamp in the package is the
# changelog's date, or SOURCE_DATE_EPOCH when that is set: two packages of the
# same commit are the same bytes.
cmake_minimum_required(VERSION 3.20)
set(root ${BINARY_DIR}/deb-root)
set(directory_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root}/DEBIAN)
file(CHMOD ${root} ${root}/DEBIAN DIRECTORY_PERMISSIONS ${directory_permissions})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
          ${CMAKE_COMMAND} --install ${BINARY_DIR} --strip --prefix /usr
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL ${LINTIAN_OVERRIDES} DESTINATION ${root}/usr/share/lintian/overrides
     RENAME wordoracle FILE_PERMISSIONS ${file_permissions}
     DIRECTORY_PERMISSIONS ${directory_permissions})

# Installed-Size counts kibibytes, each file and directory rounded up.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
file(GLOB_RECURSE directories LIST_DIRECTORIES true RELATIVE ${root} ${root}/usr/*)
list(APPEND directories usr)
list(SORT files)
set(installed_size 0)
set(md5sums "")
foreach(file IN LISTS files)
  file(SIZE ${root}/${file} size)
  math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
  file(MD5 ${root}/${file} md5)
  string(APPEND md5sums "${md5}  ${file}\n")
  list(REMOVE_ITEM directories ${file})
endforeach()
# The installation creates its directories under the caller's umask.
foreach(directory IN LISTS directories)
  file(CHMOD ${root}/${directory} DIRECTORY_PERMISSIONS ${directory_permissions})
endforeach()
list(LENGTH directories directory_count)
math(EXPR installed_size "${installed_size} + ${directory_count} + 1")

configure_file(${CONTROL_IN} ${root}/DEBIAN/control @ONLY)
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
file(CHMOD ${root}/DEBIAN/control ${root}/DEBIAN/md5sums PERMISSIONS ${file_permissions})

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  file(STRINGS ${CHANGELOG} trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- [^>]*>  " "" date "${trailer}")
  execute_process(COMMAND date -d "${date}" +%s OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
          dpkg-deb --root-owner-group -Zxz --build ${root} ${OUTPUT}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Package: ${OUTPUT}")
