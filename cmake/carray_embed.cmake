# carray_embed(<target> <array_name> <data_file>)
#
# Compiles the bytes of <data_file> into <target> as `unsigned char <array_name>[]`. At build
# time it generates, in <current binary dir>/carray/<target>/, the source <array_name>.c (by
# running carray) and the header <array_name>.h, which declares the array with the data file's
# exact length so that `sizeof` works wherever the header is included. Both are regenerated when
# the data file or carray changes. A relative <data_file> is taken from the current source
# directory.
function(carray_embed target array_name data_file)
    if(NOT TARGET "${target}")
        message(FATAL_ERROR "carray_embed: there is no target named '${target}'")
    endif()
    if("${array_name}" STREQUAL "")
        message(FATAL_ERROR "carray_embed: the array name for target '${target}' is empty")
    endif()
    get_filename_component(data_path "${data_file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${data_path}" OR IS_DIRECTORY "${data_path}")
        message(FATAL_ERROR "carray_embed: data file '${data_path}' for array '${array_name}' "
                            "of target '${target}' does not exist")
    endif()

    set(output_dir "${CMAKE_CURRENT_BINARY_DIR}/carray/${target}")
    set(source "${output_dir}/${array_name}.c")
    set(header "${output_dir}/${array_name}.h")
    set(generator "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/carray_generate.cmake")
    # A carray built in this project is depended on as a target, so it is built first and a new
    # build of it regenerates; an installed one through its file.
    get_target_property(carray_built_here carray::carray ALIASED_TARGET)
    if(carray_built_here)
        set(carray_dependency "${carray_built_here}")
    else()
        set(carray_dependency "$<TARGET_FILE:carray::carray>")
    endif()

    add_custom_command(
        OUTPUT "${source}" "${header}"
        COMMAND "${CMAKE_COMMAND}" "-DCARRAY=$<TARGET_FILE:carray::carray>"
                "-DDATA_FILE=${data_path}" "-DARRAY_NAME=${array_name}"
                "-DSOURCE=${source}" "-DHEADER=${header}" -P "${generator}"
        DEPENDS "${data_path}" "${carray_dependency}" "${generator}"
        COMMENT "Embedding ${data_file} as ${array_name}"
        VERBATIM)
    target_sources("${target}" PRIVATE "${source}" "${header}")
    target_include_directories("${target}" PRIVATE "${output_dir}")

    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "C" IN_LIST languages)
        set_source_files_properties("${source}" PROPERTIES LANGUAGE CXX)
    endif()
endfunction()
