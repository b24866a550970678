# What `cmake --install` puts in place, and the Debian package that
# `cpack -G DEB` makes of the same files in the build folder.  The package
# follows Debian's rules, so lintian finds nothing to report: manual page and
# changelog gzipped, long documents gzipped, a machine-readable copyright
# file, the binary stripped, and dependencies as dpkg-shlibdeps finds them.
include(GNUInstallDirs)

set(QOB_CONTACT "qob developers <qob-devel@lists.qob.dev>")
set(QOB_STAGE ${PROJECT_BINARY_DIR}/packaging)
find_program(QOB_GZIP gzip REQUIRED)

# The copyright file holds the licence itself, as Debian's format asks: the
# holder from its "Copyright (c)" line, then the text, one blank indented and
# an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE qob_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" qob_match "${qob_license}")
set(QOB_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n" "" qob_license "${qob_license}")
string(STRIP "${qob_license}" qob_license)
string(REPLACE "\n\n" "\n.\n" qob_license "${qob_license}")
string(REPLACE "\n" "\n " QOB_LICENSE_TEXT " ${qob_license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${QOB_STAGE}/copyright @ONLY)

# Installs a file gzipped (the name gets ".gz") when ALWAYS_GZIP is given or
# when it is longer than 4 KiB, as Debian compresses documents; else as it is.
set(qob_gzipped)
function(qob_install_file source destination)
  cmake_parse_arguments(arg "ALWAYS_GZIP" "NAME" "" ${ARGN})
  get_filename_component(name ${source} NAME)
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  file(SIZE ${source} size)
  # The size decides the name, so a change to the file configures again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  if(NOT arg_ALWAYS_GZIP AND size LESS_EQUAL 4096)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  set(out ${QOB_STAGE}/${destination}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QOB_STAGE}/${destination}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${QOB_GZIP} -DIN=${source} -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/gzip.cmake
    VERBATIM)
  install(FILES ${out} DESTINATION ${destination})
  set(qob_gzipped ${qob_gzipped} ${out} PARENT_SCOPE)
endfunction()

install(TARGETS qob RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
qob_install_file(${PROJECT_SOURCE_DIR}/docs/qob.1 ${CMAKE_INSTALL_MANDIR}/man1 ALWAYS_GZIP)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qob.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qob)
install(FILES ${QOB_STAGE}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A native package: its changelog is changelog.gz.
qob_install_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_INSTALL_DOCDIR} ALWAYS_GZIP)
foreach(doc guide.md format.md benchmarks.md)
  qob_install_file(${PROJECT_SOURCE_DIR}/docs/${doc} ${CMAKE_INSTALL_DOCDIR})
endforeach()
add_custom_target(qob_install_files ALL DEPENDS ${qob_gzipped})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qob)
set(CPACK_PACKAGE_VENDOR "the qob developers")
set(CPACK_PACKAGE_CONTACT "${QOB_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-driven file archiver with LZW and LZH compression")
set(CPACK_PACKAGE_DESCRIPTION
"qob keeps any number of files in one archive file, each stored as it is,
with an adaptive LZW coder, or with an LZH coder for higher compression.
Every stored file carries a CRC-16 of its data, checked when it is
extracted or tested.

It adds, updates, freshens and moves files in; extracts, tests and prints
them; lists archives; deletes and undeletes entries; packs archives; and
keeps comments on entries and on the archive, and several generations of a
file side by side.  Each run performs one command, given as a letter with
modifier letters or as a word such as -add or -extract.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack's -dbgsym package lists its file under the wrong path in md5sums
# and has no copyright file, so the binary is simply stripped.
set(CPACK_STRIP_FILES ON)
# Files and folders as root owns them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
