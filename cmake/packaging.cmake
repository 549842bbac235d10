# Packages of the programs (scripts/package.sh makes both): a .deb from the
# native build, with the packer, the native extractor, both Windows
# extractors and the man page; a .zip from the x86_64 Windows build, with
# tarnwick.exe, both extractors and the README. Only the component
# "tarnwick" goes in; the library's files are for `cmake --install`.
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
