# carray_embed, which compiles one data file into a target as an array, and what only it uses.
# Included by carray_embed.cmake; the checks, the steps and the program it shares with
# carray_embed_files are in carray_embed_checks.cmake, carray_embed_steps.cmake and
# carray_embed_program.cmake.

# carray_embed(<target> <array_name> <data_file> [TEXT] [ALIGN <n>] [CONST] [NUL_TERMINATED]
#              [PUBLIC])
#
# Compiles the bytes of <data_file> into <target> as `unsigned char <array_name>[]`. At build
# time carray-embed writes carray/<array_name>.h and the array's source under
# <current binary dir>/carray_embed/<target>/, the folder added to the target's include path
# (with PUBLIC, to that of every target that links it too), so sources include
# "carray/<array_name>.h" and no array name can shadow another header. The header declares the
# array with its exact length, so `sizeof` works wherever it is included. The source is C where
# the project has C, else C++ (named .cpp).
#
# Where the source's compiler is GCC or Clang (clang-cl included), the source has the
# assembler include the data file's bytes (.incbin), which builds large data in a fraction of
# the time and memory; the source itself picks the directives of the target's object format.
# It is compiled without link-time optimization, so its object is an ordinary one that an
# archive's index lists and its bytes are read when it is compiled, and without the compiler
# launcher, on this machine, where the data file is; its symbol gets the target's visibility
# preset. Elsewhere, and for a call with TEXT, or for every call when the
# cache option CARRAY_EMBED_TEXT is ON, it holds carray's declaration. ALIGN <n> raises the
# array's alignment to a multiple of <n>, a power of two from 1 to 4096. CONST makes it
# `const unsigned char`, in a read-only section; NUL_TERMINATED adds one zero byte after the
# data, inside the array, so sizeof counts it.
#
# The header and the source are replaced only when their text changes: a touch that keeps the
# bytes recompiles nothing, and an edit that keeps the length recompiles only the array. A
# relative <data_file> is taken from the current source directory, or from the current binary
# directory when the build makes it there. <data_file> may be the OUTPUT of an
# add_custom_command in the directory that calls carray_embed.
#
# The build runs the carray-embed that CARRAY_EMBED_EXECUTABLE names; otherwise, when
# cross-compiling, one built for the build machine by a nested build of carray built along, or
# else one found on PATH; otherwise the target carray::carray-embed, built along or installed.

# Stops the configure at an array named as a table of the target, or as one of its names.
function(_carray_embed_check_table_clash target array_name)
    get_target_property(tables "${target}" CARRAY_EMBED_TABLES)
    if(NOT tables)
        set(tables "")
    endif()
    foreach(table IN LISTS tables)
        _carray_embed_table_names("${table}" names)
        if(array_name IN_LIST names)
            message(FATAL_ERROR "carray_embed: array name '${array_name}' of target '${target}' "
                                "clashes with table '${table}' of that target")
        endif()
    endforeach()
endfunction()

function(carray_embed)
    _carray_embed_check_count(carray_embed ${ARGC} 3 "<target> <array_name> <data_file> [TEXT] "
                              "[CONST] [NUL_TERMINATED] [ALIGN <n>] [PUBLIC]")
    set(target "${ARGV0}")
    set(array_name "${ARGV1}")
    set(data_file "${ARGV2}")
    set(options "${ARGN}")
    list(REMOVE_AT options 0 1 2)
    set(flags TEXT CONST NUL_TERMINATED PUBLIC)
    set(values ALIGN)
    cmake_parse_arguments(embed "${flags}" "${values}" "" ${options})
    _carray_embed_real_target("${target}" target)
    _carray_embed_check_keywords(carray_embed "${flags};${values}" "${embed_UNPARSED_ARGUMENTS}")
    _carray_embed_check_unparsed(carray_embed array "${array_name}" "${target}"
                                 "${embed_UNPARSED_ARGUMENTS}")
    _carray_embed_check_align(carray_embed array "${array_name}" "${target}" "${options}"
                              "${embed_ALIGN}")
    _carray_embed_check_name(carray_embed array "${array_name}" "${target}")
    _carray_embed_data_path("${data_file}" data_path)
    if(NOT data_path)
        _carray_embed_missing_data(carray_embed array "${target}" "${array_name}" "${data_file}")
    endif()
    get_target_property(earlier_data "${target}" CARRAY_EMBED_DATA_${array_name})
    if(earlier_data)
        message(FATAL_ERROR "carray_embed: array name '${array_name}' is used twice in target "
                            "'${target}', for '${earlier_data}' and for '${data_path}'")
    endif()
    _carray_embed_check_table_clash("${target}" "${array_name}")
    set_target_properties("${target}" PROPERTIES CARRAY_EMBED_DATA_${array_name} "${data_path}")

    _carray_embed_language(language suffix options)
    if(embed_CONST)
        list(APPEND options --const)
    endif()
    if(embed_NUL_TERMINATED)
        list(APPEND options --nul)
    endif()
    if(embed_ALIGN)
        list(APPEND options --align ${embed_ALIGN})
    endif()
    _carray_embed_route(${language} "${embed_TEXT}" route)
    get_target_property(type "${target}" TYPE)
    if(route STREQUAL "coff" AND type STREQUAL "OBJECT_LIBRARY")
        set(route text) # an OBJECT library takes no objects
    endif()
    if(route STREQUAL "asm")
        # The compiler sees no definition, so the symbol's visibility comes from here.
        set(preset "$<TARGET_PROPERTY:${target},${language}_VISIBILITY_PRESET>")
        list(APPEND options --asm --visibility "$<IF:$<BOOL:${preset}>,${preset},default>")
    elseif(route STREQUAL "coff")
        _carray_embed_coff_machine(${language}
                                   "array '${array_name}' of target '${target}'" machine)
        list(APPEND options --coff ${machine})
        set(suffix obj)
    endif()

    set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/carray_embed/${target}")
    set(output_dir "${include_dir}/carray")
    set(source "${output_dir}/${array_name}.${suffix}")
    set(header "${output_dir}/${array_name}.h")
    _carray_embed_program(program program_dependency)
    # A target of its own runs the steps in this directory, which need not be the target's, and
    # before anything of the target is compiled, so the header is there for its sources.
    set(step "carray_embed-${target}-${array_name}")
    _carray_embed_steps("${step}"
                        COMMAND ${program} ${options}
                        ARGUMENTS "${data_path}" "${array_name}" "${output_dir}"
                        HEADER "${header}" SOURCE "${source}"
                        HEADER_DEPENDS "${data_path}" ${program_dependency}
                        SOURCE_DEPENDS "${data_path}" ${program_dependency}
                        STAMP "${include_dir}.${array_name}.stamp"
                        COMMENT "Embedding ${data_file} as ${array_name}"
                        HEADER_COMMENT "Embedding the length of ${data_file} in carray/${array_name}.h")
    add_dependencies("${target}" "${step}")

    _carray_embed_add_source("${target}" "${source}" "${header}" ${language} ${route}
                             "${step}-objects" "${include_dir}" "${embed_PUBLIC}" "${step}")
endfunction()
