# The manual page and the Debian package.

# The manual page and the changelog are installed compressed, as Debian
# ships them; man reads both forms.
find_program(GZIP_PROGRAM gzip)
function(dunemill_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  if(NOT GZIP_PROGRAM)
    install(FILES ${source} DESTINATION ${destination})
    return()
  endif()
  set(compressed ${PROJECT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
  add_custom_target(compress_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()
dunemill_install_compressed(${PROJECT_SOURCE_DIR}/doc/dunemill.1 share/man/man1)
dunemill_install_compressed(${PROJECT_SOURCE_DIR}/doc/changelog share/doc/dunemill)

# cpack -G DEB in the build folder writes dunemill_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME dunemill)
set(CPACK_PACKAGE_VENDOR "the Dunemill developers")
set(CPACK_PACKAGE_CONTACT "the Dunemill developers <dunemill@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "heightmap to Quake II terrain converter")
# The long description, in lines of at most 80 columns as Debian wants them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Dunemill turns a grey-scale heightmap and a small configuration file into\n"
  "a Quake II .map source file: triangular prism brushes standing on the\n"
  "ground plane, each face textured as ground or rock by its slope, and hint\n"
  "brushes for the visibility compiler, ready for the Quake II map compilers.\n"
  "The package holds the program, its manual page, the README and a bundled\n"
  "example.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
