# carray_embed(<target> <array_name> <data_file> [TEXT] [ALIGN <n>] [CONST] [NUL_TERMINATED])
#
# Compiles the bytes of <data_file> into <target> as `unsigned char <array_name>[]`. At build
# time carray-embed writes carray/<array_name>.h and the array's source under
# <current binary dir>/carray_embed/<target>/, the folder added to the target's include path,
# so sources include "carray/<array_name>.h" and no array name can shadow another header. The
# header declares the array with its exact length, so `sizeof` works wherever it is included.
# The source is C where the project has C, else C++ (named .cpp).
#
# Where the source's compiler is GCC or Clang (clang-cl included), the source has the
# assembler include the data file's bytes (.incbin), which builds large data in a fraction of
# the time and memory; the source itself picks the directives of the target's object format.
# It is compiled without link-time optimization, so its object is an ordinary one that an
# archive's index lists and its bytes are read when it is compiled, and its symbol gets the
# target's visibility preset. Elsewhere, and for a call with TEXT, or for every call when the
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
# carray's text route runs CARRAY_EXECUTABLE when that is set; otherwise, when cross-compiling,
# a carray found on PATH (it must run on the build machine); otherwise the target
# carray::carray, built along or installed. The assembly route runs no carray.

# Functions keep the policies in force where they are defined; these need their own, whatever
# the version the including project declares.
cmake_policy(PUSH)
cmake_policy(VERSION 3.18...3.31)

option(CARRAY_EMBED_TEXT "carray_embed: compile carray's text for every array, never the assembler's .incbin" OFF)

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

# Whether the assembler of `language`'s compiler takes the array: GCC's or Clang's, for
# whatever target; the source chooses the directives. TinyCC's assembler has no .incbin, and
# MSVC and any other compiler get carray's text.
function(_carray_embed_assembles language result)
    if(CMAKE_${language}_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
        set(${result} ON PARENT_SCOPE)
    else()
        set(${result} OFF PARENT_SCOPE)
    endif()
endfunction()

# Stops the configure at an argument other than the options, or at a bad <n>.
function(_carray_embed_check_options target array_name unparsed arguments align)
    if(unparsed)
        list(GET unparsed 0 argument)
        message(FATAL_ERROR "carray_embed: unknown argument '${argument}' for array "
                            "'${array_name}' of target '${target}'")
    endif()
    if("ALIGN" IN_LIST arguments AND
       NOT align MATCHES "^(1|2|4|8|16|32|64|128|256|512|1024|2048|4096)$")
        message(FATAL_ERROR "carray_embed: ALIGN '${align}' for array '${array_name}' of target "
                            "'${target}' is not a power of two from 1 to 4096")
    endif()
endfunction()

function(carray_embed target array_name data_file)
    cmake_parse_arguments(embed "TEXT;CONST;NUL_TERMINATED" "ALIGN" "" ${ARGN})
    if(NOT TARGET "${target}")
        message(FATAL_ERROR "carray_embed: there is no target named '${target}'")
    endif()
    _carray_embed_check_options("${target}" "${array_name}" "${embed_UNPARSED_ARGUMENTS}"
                                "${ARGN}" "${embed_ALIGN}")
    get_property(script GLOBAL PROPERTY carray_embed_script)
    # carray-embed knows what can name an array; it says why a name can't.
    execute_process(COMMAND sh "${script}" --name-fault "${array_name}"
                    OUTPUT_VARIABLE name_fault OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(name_fault)
        message(FATAL_ERROR "carray_embed: array name '${array_name}' of target '${target}' "
                            "${name_fault}")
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

    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if("C" IN_LIST languages)
        set(language C)
        set(suffix c)
        set(options)
    else()
        # A .c file compiled as C++ makes clang++ warn.
        set(language CXX)
        set(suffix cpp)
        set(options --cxx)
    endif()
    # What the header says too: the element type and the length.
    set(array_options)
    if(embed_CONST)
        list(APPEND array_options --const)
    endif()
    if(embed_NUL_TERMINATED)
        list(APPEND array_options --nul)
    endif()
    _carray_embed_assembles(${language} assembles)
    if(assembles AND NOT embed_TEXT AND NOT CARRAY_EMBED_TEXT)
        # The compiler sees no definition, so the symbol's visibility comes from here.
        set(preset "$<TARGET_PROPERTY:${target},${language}_VISIBILITY_PRESET>")
        list(APPEND options --asm --visibility "$<IF:$<BOOL:${preset}>,${preset},default>")
        set(carray_arguments)
        set(carray_dependency)
        set(source_options -fno-lto)
    else()
        _carray_embed_program(carray carray_dependency)
        set(carray_arguments "${carray}")
        set(source_options)
    endif()
    if(embed_ALIGN)
        list(APPEND options --align ${embed_ALIGN})
    endif()

    set(include_dir "${CMAKE_CURRENT_BINARY_DIR}/carray_embed/${target}")
    set(output_dir "${include_dir}/carray")
    set(source "${output_dir}/${array_name}.${suffix}")
    set(header "${output_dir}/${array_name}.h")
    # A command for each file, so that a deleted one is made again under every generator.
    # carray-embed leaves a file whose text stays the same untouched, so what includes or
    # compiles it is not rebuilt.
    add_custom_command(
        OUTPUT "${header}"
        COMMAND sh "${script}" ${array_options} --only header "${data_path}" "${array_name}"
                "${output_dir}"
        DEPENDS "${data_path}" "${script}"
        COMMENT "Embedding the length of ${data_file} in carray/${array_name}.h"
        VERBATIM)
    add_custom_command(
        OUTPUT "${source}"
        COMMAND sh "${script}" ${options} ${array_options} --only source "${data_path}"
                "${array_name}" "${output_dir}" ${carray_arguments}
        DEPENDS "${data_path}" ${carray_dependency} "${script}"
        COMMENT "Embedding ${data_file} as ${array_name}"
        VERBATIM)
    # A target of its own runs the step in this directory, which need not be the target's, and
    # before anything of the target is compiled, so the header is there for its sources.
    set(step "carray_embed-${target}-${array_name}")
    add_custom_target("${step}" DEPENDS "${source}" "${header}")
    add_dependencies("${target}" "${step}")

    get_target_property(target_dir "${target}" SOURCE_DIR)
    set_source_files_properties("${source}" "${header}" DIRECTORY "${target_dir}"
                                PROPERTIES GENERATED ON)
    set_source_files_properties("${source}" DIRECTORY "${target_dir}"
                                PROPERTIES LANGUAGE ${language} COMPILE_OPTIONS "${source_options}")
    target_sources("${target}" PRIVATE "${source}")
    target_include_directories("${target}" PRIVATE "${include_dir}")
endfunction()

cmake_policy(POP)
