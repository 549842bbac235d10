# Packages of the programs (scripts/package.sh makes both): a .deb from the
# native build, with the packer, the native extractor, both Windows
# extractors, the two man pages and the documents; a .zip from the x86_64
# Windows build, with tarnwick.exe, both extractors, the README and the two
# manuals as plain text. Only the component "tarnwick" goes in; the
# library's files are for `cmake --install`.

# The manuals are written by hand and name the version in their title, so
# a new version must find its way there too.
set(TARNWICK_MAN_PAGES tarnwick tarnwick-sfx)
set(manuals)
foreach(page ${TARNWICK_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  file(STRINGS ${source} man_title REGEX "^\\.TH ")
  if(NOT man_title MATCHES "\"tarnwick ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "man/${page}.1 does not name version ${PROJECT_VERSION}: ${man_title}")
  endif()
  if(WIN32)
    # Plain text for Windows: no overstrikes, no escape sequences.
    set(manual ${PROJECT_BINARY_DIR}/man/${page}.txt)
    add_custom_command(OUTPUT ${manual}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "groff -man -Tascii -P-cbou -ww \"$1\" > \"$2\"" sh ${source} ${manual}
      DEPENDS ${source} VERBATIM)
  else()
    # Compressed, as Debian keeps man pages.
    set(manual ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${manual}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${manual}
      DEPENDS ${source} VERBATIM)
  endif()
  list(APPEND manuals ${manual})
endforeach()
add_custom_target(tarnwick_manuals ALL DEPENDS ${manuals})
add_dependencies(tarnwick tarnwick_manuals)

include(GNUInstallDirs)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${manuals} DESTINATION . COMPONENT tarnwick)
else()
  install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tarnwick)
  # The documents keep their places, so the README's links hold.
  file(GLOB documents CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tarnwick)
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT tarnwick)
endif()

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes self-extracting archives for Windows and lists, tests and expands them")
set(CPACK_PACKAGE_CONTACT "Tarnwick developers <tarnwick@localhost>")
set(CPACK_COMPONENTS_ALL tarnwick)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME tarnwick-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME tarnwick-${PROJECT_VERSION}-win32)
  endif()
  # One folder, tarnwick-VERSION-win64, holding the programs side by side:
  # the build installs nothing else.
  set(CPACK_GENERATOR ZIP)
  # The Linux strip does not know Windows programs; they are linked stripped.
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_TARNWICK_PACKAGE_NAME tarnwick)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Below the summary line, which CPack puts first.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tarnwick packs files and folders into a self-extracting program: a small
console extractor for Windows (32- or 64-bit) or for this system, with the
archive appended. It lists, tests and expands such programs too.")
endif()

include(CPack)
