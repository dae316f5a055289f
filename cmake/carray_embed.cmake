# carray_embed(<target> <array_name> <data_file>)
#
# Compiles the bytes of <data_file> into <target> as `unsigned char <array_name>[]`. At build
# time carray-embed writes carray/<array_name>.c and carray/<array_name>.h under
# <current binary dir>/carray_embed/<target>/, the folder added to the target's include path,
# so sources include "carray/<array_name>.h" and no array name can shadow another header. The
# header declares the array with the data file's exact length, so `sizeof` works wherever it is
# included; it is rewritten only when that text changes. Both are regenerated when the data
# file or carray changes, and only then. A relative <data_file> is taken from the current source
# directory, or from the current binary directory when the build makes it there. <data_file> may
# be the OUTPUT of an add_custom_command in the directory that calls carray_embed.
#
# The carray run at build time is CARRAY_EXECUTABLE when that is set; otherwise, when
# cross-compiling, a carray found on PATH (it must run on the build machine); otherwise the
# target carray::carray, built along or installed.

# A data file that the build makes in this directory (an add_custom_command OUTPUT) need not
# exist yet.
function(_carray_embed_data_path data_file result)
    foreach(base "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
        get_filename_component(path "${data_file}" ABSOLUTE BASE_DIR "${base}")
        get_source_file_property(generated "${path}" GENERATED)
        if(generated OR (EXISTS "${path}" AND NOT IS_DIRECTORY "${path}"))
            set(${result} "${path}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

function(_carray_embed_program command dependency)
    if(NOT CARRAY_EXECUTABLE AND CMAKE_CROSSCOMPILING)
        find_program(CARRAY_EXECUTABLE carray NO_CMAKE_FIND_ROOT_PATH
                     DOC "A carray that runs on the build machine, for carray_embed")
        if(NOT CARRAY_EXECUTABLE)
            message(FATAL_ERROR "carray_embed: when cross-compiling, carray must run on the build "
                                "machine: set CARRAY_EXECUTABLE to such a carray, or put one on PATH")
        endif()
    endif()
    if(CARRAY_EXECUTABLE)
        set(${command} "${CARRAY_EXECUTABLE}" PARENT_SCOPE)
        set(${dependency} "${CARRAY_EXECUTABLE}" PARENT_SCOPE)
    else()
        set(${command} "$<TARGET_FILE:carray::carray>" PARENT_SCOPE)
        set(${dependency} carray::carray PARENT_SCOPE)
    endif()
endfunction()

function(carray_embed target array_name data_file)
    if(NOT TARGET "${target}")
        message(FATAL_ERROR "carray_embed: there is no target named '${target}'")
    endif()
    if(NOT array_name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "carray_embed: array name '${array_name}' of target '${target}' is "
                            "not a C identifier (an ASCII letter or underscore, then letters, "
                            "digits and underscores)")
    endif()
    _carray_embed_data_path("${data_file}" data_path)
    if(NOT data_path)
        message(FATAL_ERROR "carray_embed: data file '${data_file}' for array '${array_name}' "
                            "of target '${target}' does not exist")
    endif()
    get_target_property(earlier_data "${target}" CARRAY_EMBED_DATA_${array_name})
    if(earlier_data)
        message(FATAL_ERROR "carray_embed: array name '${array_name}' is used twice in target "
                            "'${target}', for '${earlier_data}' and for '${data_path}'")
    endif()
    set_target_properties("${target}" PROPERTIES CARRAY_EMBED_DATA_${array_name} "${data_path}")

    set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/carray_embed/${target}")
    set(output_dir "${include_dir}/carray")
    set(source "${output_dir}/${array_name}.c")
    get_property(script GLOBAL PROPERTY carray_embed_script)
    _carray_embed_program(carray carray_dependency)
    # The header is a byproduct: when its text stays the same it keeps its time stamp, and the
    # files that include it are not recompiled.
    add_custom_command(
        OUTPUT "${source}"
        BYPRODUCTS "${output_dir}/${array_name}.h"
        COMMAND sh "${script}" "${data_path}" "${array_name}" "${output_dir}" "${carray}"
        DEPENDS "${data_path}" "${carray_dependency}" "${script}"
        COMMENT "Embedding ${data_file} as ${array_name}"
        VERBATIM)
    # A target of its own runs the step in this directory, which need not be the target's, and
    # before anything of the target is compiled, so the header is there for its sources.
    set(step "carray_embed-${target}-${array_name}")
    add_custom_target("${step}" DEPENDS "${source}")
    add_dependencies("${target}" "${step}")

    get_target_property(target_dir "${target}" SOURCE_DIR)
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if("C" IN_LIST languages)
        set(language C)
    else()
        set(language CXX)
    endif()
    set_source_files_properties("${source}" DIRECTORY "${target_dir}"
                                PROPERTIES GENERATED ON LANGUAGE ${language})
    target_sources("${target}" PRIVATE "${source}")
    target_include_directories("${target}" PRIVATE "${include_dir}")
endfunction()
