# Installation and the Debian package.
#
# `cmake --install BUILD --strip` installs the executable without its symbol
# table, the manual page compressed, and beside them in the documentation
# directory the copyright file (the licence and the third-party notices), the
# changelog and the description of the resource format, to which the manual
# page points. Everything compressed is compressed without a name or time
# inside, so that the bytes depend on the sources alone.
#
# The `deb` target packs that installation, under /usr, as
# wordoracle_VERSION_ARCH.deb in the build directory (cmake/deb.cmake).
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(release_dir ${PROJECT_BINARY_DIR}/release_files)
set(manual_page ${release_dir}/wordoracle.1.gz)
set(changelog ${release_dir}/changelog.gz)
set(copyright ${release_dir}/copyright)
set(resource_format ${release_dir}/resource-format.md.gz)
file(MAKE_DIRECTORY ${release_dir})
add_custom_command(
  OUTPUT ${manual_page}
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${PROJECT_SOURCE_DIR}/docs/wordoracle.1 ${manual_page}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/wordoracle.1
  VERBATIM)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_command(
  OUTPUT ${resource_format}
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${PROJECT_SOURCE_DIR}/docs/resource-format.md ${resource_format}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/resource-format.md
  VERBATIM)
add_custom_command(
  OUTPUT ${copyright}
  COMMAND sh -c "{ cat \"$0\"; echo; cat \"$1\"; } >\"$2\""
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES ${copyright}
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
  VERBATIM)
add_custom_target(wordoracle_release_files ALL
  DEPENDS ${manual_page} ${changelog} ${copyright} ${resource_format})

if(WORDORACLE_TESTS)
  # The manual page's title line shows the version the project declares.
  add_test(NAME docs.manual_page_version
           COMMAND sh -c "grep '^\\.TH ' \"$0\" | grep -qF \"\\\"wordoracle $1\\\"\""
                   ${PROJECT_SOURCE_DIR}/docs/wordoracle.1 ${PROJECT_VERSION})
endif()

install(TARGETS wordoracle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${copyright} ${changelog} ${resource_format} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package: only for the static executable, and only where dpkg tells
# which source packages the static archives linked into it come from (the
# Built-Using field names them, with their versions).
find_program(WORDORACLE_DPKG_QUERY dpkg-query)
find_program(WORDORACLE_DPKG_DEB dpkg-deb)
if(WORDORACLE_SANITIZE OR WORDORACLE_FUZZ OR NOT WORDORACLE_DPKG_QUERY OR NOT WORDORACLE_DPKG_DEB)
  return()
endif()
set(archives ${OPENSSL_CRYPTO_LIBRARY})
foreach(archive libc.a libstdc++.a libgcc.a libgcc_eh.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND archives ${path})
endforeach()
set(built_using)
foreach(archive IN LISTS archives)
  file(REAL_PATH "${archive}" archive)
  execute_process(COMMAND ${WORDORACLE_DPKG_QUERY} -S ${archive}
                  OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(STATUS "No package owns ${archive}: the deb target is not available")
    return()
  endif()
  string(REGEX REPLACE ":.*" "" owner "${owner}")
  execute_process(COMMAND ${WORDORACLE_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" ${owner}
                  OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND built_using "${source}")
endforeach()
list(REMOVE_DUPLICATES built_using)
list(SORT built_using)
list(JOIN built_using ", " WORDORACLE_BUILT_USING)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE WORDORACLE_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(WORDORACLE_DEB_FILE ${PROJECT_BINARY_DIR}/wordoracle_${PROJECT_VERSION}_${WORDORACLE_DEB_ARCH}.deb)
add_custom_target(deb
  COMMAND ${CMAKE_COMMAND}
          -DBINARY_DIR=${PROJECT_BINARY_DIR}
          -DCONTROL_IN=${PROJECT_SOURCE_DIR}/packaging/control.in
          -DCHANGELOG=${PROJECT_SOURCE_DIR}/packaging/changelog
          -DLINTIAN_OVERRIDES=${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          -DPROJECT_VERSION=${PROJECT_VERSION}
          -DWORDORACLE_DEB_ARCH=${WORDORACLE_DEB_ARCH}
          -DWORDORACLE_BUILT_USING=${WORDORACLE_BUILT_USING}
          -DOUTPUT=${WORDORACLE_DEB_FILE}
          -P ${PROJECT_SOURCE_DIR}/cmake/deb.cmake
  VERBATIM)
add_dependencies(deb wordoracle wordoracle_release_files)
