# The libraries of the content codings that carray-embed stores in tables: brotli's encoder and
# decoder, and libdeflate, else zlib, for gzip. Each is used where it is found, on the machine
# that runs carray-embed; CARRAY_EMBED_ENCODINGS then lists what carray-embed makes, which
# carray_embed_files checks a table's COMPRESS against. A folder's cache variable set empty
# (CARRAY_BROTLI_INCLUDE_DIR, CARRAY_LIBDEFLATE_INCLUDE_DIR) is not searched again and leaves
# its library out, as CMAKE_DISABLE_FIND_PACKAGE_ZLIB does zlib.
function(_carray_find_codings target)
    set(encodings "")
    find_path(CARRAY_BROTLI_INCLUDE_DIR brotli/encode.h DOC "The folder of brotli/encode.h")
    find_library(CARRAY_BROTLIENC_LIBRARY NAMES brotlienc brotlienc-static
                 DOC "brotli's encoder library")
    find_library(CARRAY_BROTLIDEC_LIBRARY NAMES brotlidec brotlidec-static
                 DOC "brotli's decoder library")
    if(CARRAY_BROTLI_INCLUDE_DIR AND CARRAY_BROTLIENC_LIBRARY AND CARRAY_BROTLIDEC_LIBRARY)
        # brotlienc and brotlidec need brotlicommon after them where they are static.
        find_library(CARRAY_BROTLICOMMON_LIBRARY NAMES brotlicommon brotlicommon-static
                     DOC "brotli's common library")
        target_include_directories(${target} PRIVATE "${CARRAY_BROTLI_INCLUDE_DIR}")
        target_link_libraries(${target} PRIVATE "${CARRAY_BROTLIENC_LIBRARY}"
                              "${CARRAY_BROTLIDEC_LIBRARY}")
        if(CARRAY_BROTLICOMMON_LIBRARY)
            target_link_libraries(${target} PRIVATE "${CARRAY_BROTLICOMMON_LIBRARY}")
        endif()
        target_compile_definitions(${target} PRIVATE CARRAY_EMBED_BROTLI)
        list(APPEND encodings br)
    endif()
    find_path(CARRAY_LIBDEFLATE_INCLUDE_DIR libdeflate.h DOC "The folder of libdeflate.h")
    find_library(CARRAY_LIBDEFLATE_LIBRARY NAMES deflate libdeflate DOC "libdeflate's library")
    if(CARRAY_LIBDEFLATE_INCLUDE_DIR AND CARRAY_LIBDEFLATE_LIBRARY)
        target_include_directories(${target} PRIVATE "${CARRAY_LIBDEFLATE_INCLUDE_DIR}")
        target_link_libraries(${target} PRIVATE "${CARRAY_LIBDEFLATE_LIBRARY}")
        target_compile_definitions(${target} PRIVATE CARRAY_EMBED_LIBDEFLATE)
        list(APPEND encodings gzip)
    else()
        find_package(ZLIB QUIET)
        if(ZLIB_FOUND)
            target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
            target_compile_definitions(${target} PRIVATE CARRAY_EMBED_ZLIB)
            list(APPEND encodings gzip)
        endif()
    endif()
    # Encoding is spread over the cores.
    find_package(Threads)
    if(Threads_FOUND)
        target_link_libraries(${target} PUBLIC Threads::Threads)
    endif()
    _carray_embed_codings_note("${encodings}" note)
    if(note)
        message(STATUS "${note}")
    endif()
    set_property(GLOBAL PROPERTY carray_embed_encodings "${encodings}")
endfunction()

# The same list for a cross build's nested carray-embed, which is built for the build machine:
# its libraries are looked for there, outside the target's root.
function(_carray_find_build_machine_codings)
    set(encodings "")
    find_path(CARRAY_BUILD_MACHINE_BROTLI_INCLUDE_DIR brotli/encode.h NO_CMAKE_FIND_ROOT_PATH)
    if(CARRAY_BUILD_MACHINE_BROTLI_INCLUDE_DIR)
        list(APPEND encodings br)
    endif()
    find_path(CARRAY_BUILD_MACHINE_GZIP_INCLUDE_DIR NAMES libdeflate.h zlib.h
              NO_CMAKE_FIND_ROOT_PATH)
    if(CARRAY_BUILD_MACHINE_GZIP_INCLUDE_DIR)
        list(APPEND encodings gzip)
    endif()
    set_property(GLOBAL PROPERTY carray_embed_encodings "${encodings}")
endfunction()
