# Install rules and the Debian package, for a top-level build only.
include(GNUInstallDirs)
install(TARGETS recolor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages are installed compressed, as Debian and most systems keep them.
if(RECOLOR_MANUAL AND GZIP_PROGRAM)
    install(FILES ${PROJECT_BINARY_DIR}/recolor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(RECOLOR_MANUAL)
    install(FILES ${PROJECT_BINARY_DIR}/recolor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(GZIP_PROGRAM)
    configure_file(packaging/changelog.in changelog @ONLY)
    add_custom_command(OUTPUT changelog.gz
        COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_BINARY_DIR}/changelog > changelog.gz
        DEPENDS ${PROJECT_BINARY_DIR}/changelog)
    add_custom_target(debian_changelog DEPENDS changelog.gz)
    add_dependencies(recolor debian_changelog)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# cpack -G DEB: a Debian package of the program and its manual page.
set(CPACK_PACKAGE_NAME recolor)
set(CPACK_PACKAGE_VENDOR "the recolor authors")
set(CPACK_PACKAGE_CONTACT "recolor developers <dev@recolor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Reads one PPM, PGM or PBM image and writes it as a PPM image with every pixel\n\
of each listed colour replaced by that colour's replacement, exactly or within\n\
a tolerance given as a percentage of the colour cube's diagonal; pixels that\n\
match no colour may be painted with one remainder colour. Works as a filter\n\
in pipelines, one row at a time.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
include(CPack)
