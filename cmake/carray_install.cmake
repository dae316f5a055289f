# Install rules and the Debian package: carray, carray-embed, their manual pages, the CMake
# package with carray_embed, and the copyright and changelog files that Debian asks for.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# carray itself is not built for Windows; carray-embed and the package are.
set(carray_programs carray-embed)
if(TARGET carray)
    list(PREPEND carray_programs carray)
endif()
install(TARGETS ${carray_programs} EXPORT carrayTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(carray_package_dir lib/cmake/carray)
install(EXPORT carrayTargets NAMESPACE carray:: DESTINATION ${carray_package_dir})
# The codings that the installed carray-embed stores, for a consumer's configure to tell.
get_property(carray_embed_encodings GLOBAL PROPERTY carray_embed_encodings)
configure_package_config_file(cmake/carrayConfig.cmake.in ${PROJECT_BINARY_DIR}/carrayConfig.cmake
                              INSTALL_DESTINATION ${carray_package_dir})
# The package holds a program for the build machine, whatever the consumer's pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/carrayConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
# The module's files side by side, where carray_embed.cmake finds the others.
install(FILES ${PROJECT_BINARY_DIR}/carrayConfig.cmake
              ${PROJECT_BINARY_DIR}/carrayConfigVersion.cmake ${carray_module_files}
              cmake/carray_refused_names.txt cmake/carray_routes.txt
        DESTINATION ${carray_package_dir})

# The Make fragment, where carray-embed --print-mk finds it beside its bin folder.
install(FILES cmake/carray.mk DESTINATION ${CMAKE_INSTALL_DATADIR}/carray)

set(CARRAY_PACKAGE_MAINTAINER "carray developers <carray@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The machine-readable copyright file carries LICENSE's holder and terms.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${license}")
set(carray_copyright "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" terms_start)
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " carray_license_terms "${terms}")
set(doc_dir ${PROJECT_BINARY_DIR}/doc)
configure_file(cmake/copyright.in ${doc_dir}/copyright @ONLY)
configure_file(cmake/changelog.in ${doc_dir}/changelog @ONLY)
install(FILES ${doc_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages and the changelog are installed compressed, without a name or time stamp in the
# compressed file, so that every build of the package is the same.
set(pages ${PROJECT_SOURCE_DIR}/docs/carray.1 ${PROJECT_SOURCE_DIR}/docs/carray-embed.1)
find_program(CARRAY_GZIP gzip)
if(CARRAY_GZIP)
    set(compressed "")
    foreach(file ${pages} ${doc_dir}/changelog)
        get_filename_component(name "${file}" NAME)
        add_custom_command(OUTPUT ${doc_dir}/${name}.gz
                           COMMAND sh -c "\"$0\" -9n < \"$1\" > \"$2\"" ${CARRAY_GZIP} ${file}
                                   ${doc_dir}/${name}.gz
                           DEPENDS ${file}
                           VERBATIM)
        list(APPEND compressed ${doc_dir}/${name}.gz)
    endforeach()
    add_custom_target(carray_compressed_docs ALL DEPENDS ${compressed})
    list(TRANSFORM pages REPLACE ".*/(.*)" "${doc_dir}/\\1.gz")
    set(changelog ${doc_dir}/changelog.gz)
else()
    set(changelog ${doc_dir}/changelog)
endif()
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cmake --build build --target uninstall` removes what the last install into a prefix put
# there. The install's own manifest is kept under a name of its own, which cpack, whose staged
# install rewrites install_manifest.txt, leaves alone: a staged install (DESTDIR) is not kept.
set(carray_manifest "${PROJECT_BINARY_DIR}/carray_install_manifest.txt")
install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        string(REPLACE \";\" \"\\n\" carray_files \"\${CMAKE_INSTALL_MANIFEST_FILES}\")
        file(WRITE \"${carray_manifest}\" \"\${carray_files}\\n\")
    endif()")
add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${carray_manifest} -P
            "${PROJECT_SOURCE_DIR}/cmake/carray_uninstall.cmake"
    COMMENT "Removing what the last install put into its prefix"
    VERBATIM)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME carray)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "append a file's bytes to C source as an unsigned char array")
# Debian shows the description as it stands: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "carray appends to a C source file one unsigned char array whose initializer
lists every byte of a data file, so that the file can be compiled into another
program. A run adds the whole declaration or leaves the file as it was, also
when it fails or is stopped by a signal, and parallel runs into one file take
turns under a lock.

carray-embed is the build step that also writes a header declaring the array
with its exact length; the CMake package provides carray_embed() for it, and
GNU Make and Meson builds call it directly.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CARRAY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_STRIP_FILES ON)
find_program(CARRAY_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CARRAY_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
