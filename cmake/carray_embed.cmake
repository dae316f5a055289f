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

# Functions keep the policies in force where they are defined; these need their own, whatever
# the version the including project declares.
cmake_policy(PUSH)
cmake_policy(VERSION 3.18...3.31)

option(CARRAY_EMBED_TEXT "carray_embed: compile carray's text for every array, never the assembler's .incbin" OFF)
set(CARRAY_EMBED_ROUTE auto CACHE STRING
    "carray_embed: auto (asm for GCC and Clang, coff for MSVC, text elsewhere), asm, coff or text")
set_property(CACHE CARRAY_EMBED_ROUTE PROPERTY STRINGS auto asm coff text)
set(CARRAY_EMBED_EXECUTABLE "" CACHE FILEPATH
    "carray_embed: a carray-embed that runs on the build machine, in place of carray::carray-embed")
set(CARRAY_EMBED_CHECK_FILES_FROM 10000 CACHE STRING
    "carray_embed_files: the count of a table's files, when CMake configures, from which carray-embed looks at them on every build in place of the build tool")
# The names that can't name an array, which carray-embed is compiled with too.
set_property(GLOBAL PROPERTY carray_embed_refused_names
             "${CMAKE_CURRENT_LIST_DIR}/carray_refused_names.txt")

# The refused names' groups: the data file's lines, each "<reason>: <name> <name> ...".
function(_carray_embed_refused_groups result)
    get_property(file GLOBAL PROPERTY carray_embed_refused_names)
    file(STRINGS "${file}" lines REGEX "^[^#]")
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# Why `name` can't name an array, or "" when it can: the rules of carray-embed --name-fault.
function(_carray_embed_name_fault name result)
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        set(${result} "is not a C identifier (an ASCII letter or underscore, then letters, digits and underscores)"
            PARENT_SCOPE)
        return()
    endif()
    _carray_embed_refused_groups(groups)
    foreach(group IN LISTS groups)
        string(FIND "${group}" ": " colon)
        string(SUBSTRING "${group}" 0 ${colon} reason)
        math(EXPR start "${colon} + 2")
        string(SUBSTRING "${group}" ${start} -1 names)
        separate_arguments(names UNIX_COMMAND "${names}")
        if(name IN_LIST names)
            set(${result} "${reason}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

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

# The directory below `directory` whose custom command makes `path`, or "".
function(_carray_embed_maker_directory directory path result)
    get_source_file_property(generated "${path}" DIRECTORY "${directory}" GENERATED)
    if(generated)
        set(${result} "${directory}" PARENT_SCOPE)
        return()
    endif()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _carray_embed_maker_directory("${subdirectory}" "${path}" maker)
        if(maker)
            set(${result} "${maker}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${result} "" PARENT_SCOPE)
endfunction()

# Stops the configure at a data file that isn't there, with what is known of why; `function`
# and `what` ("array" or "table") say who asked for it.
function(_carray_embed_missing_data function what target array_name data_file)
    set(about "data file '${data_file}' for ${what} '${array_name}' of target '${target}'")
    get_filename_component(path "${data_file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${function}: ${about} is a directory")
    endif()
    foreach(base "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
        get_filename_component(path "${data_file}" ABSOLUTE BASE_DIR "${base}")
        _carray_embed_maker_directory("${CMAKE_SOURCE_DIR}" "${path}" maker)
        if(maker)
            message(FATAL_ERROR
                    "${function}: ${about} is made by a custom command in directory '${maker}', "
                    "which the build of this directory can't run: make it in this directory, "
                    "or call carray_embed from '${maker}'")
        endif()
    endforeach()
    message(FATAL_ERROR "${function}: ${about} does not exist")
endfunction()

# The carray-embed that the build runs, and what the embedding steps depend on for it.
function(_carray_embed_program command dependency)
    if(CARRAY_EXECUTABLE)
        message(WARNING "carray_embed: CARRAY_EXECUTABLE is no longer used, since carray-embed "
                        "writes carray's text itself; to name a program for the build machine, "
                        "set CARRAY_EMBED_EXECUTABLE to a carray-embed")
    endif()
    if(NOT CARRAY_EMBED_EXECUTABLE AND CMAKE_CROSSCOMPILING AND
       NOT TARGET carray_embed_for_build_machine)
        # PATH alone: a package found for the target may hold a program that runs only there.
        find_program(carray_embed_on_path carray-embed NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH
                     NO_CMAKE_SYSTEM_PATH NO_CMAKE_FIND_ROOT_PATH)
        if(NOT carray_embed_on_path)
            message(FATAL_ERROR "carray_embed: when cross-compiling, carray-embed must run on the "
                                "build machine: set CARRAY_EMBED_EXECUTABLE to such a "
                                "carray-embed, put one on PATH, or build carray along with "
                                "add_subdirectory, which builds one")
        endif()
        set(${command} "${carray_embed_on_path}" PARENT_SCOPE)
        set(${dependency} "${carray_embed_on_path}" PARENT_SCOPE)
    elseif(CARRAY_EMBED_EXECUTABLE)
        set(${command} "${CARRAY_EMBED_EXECUTABLE}" PARENT_SCOPE)
        set(${dependency} "${CARRAY_EMBED_EXECUTABLE}" PARENT_SCOPE)
    elseif(CMAKE_CROSSCOMPILING)
        get_property(program GLOBAL PROPERTY carray_embed_for_build_machine)
        set(${command} "${program}" PARENT_SCOPE)
        # The file too, so that the steps run again when the nested build makes it anew.
        set(${dependency} carray_embed_for_build_machine "${program}" PARENT_SCOPE)
    else()
        set(${command} "$<TARGET_FILE:carray::carray-embed>" PARENT_SCOPE)
        set(${dependency} carray::carray-embed PARENT_SCOPE)
    endif()
endfunction()

# The route of an array in `language`: carray's text where it is asked for (`text`, a call's
# TEXT, or CARRAY_EMBED_TEXT), else CARRAY_EMBED_ROUTE. `auto` takes the assembly route where
# the compiler is GCC's or Clang's, for whatever target (the source chooses the directives), the
# coff route for MSVC's cl, which has no .incbin, and the text for any other (TinyCC's assembler
# has no .incbin either).
function(_carray_embed_route language text result)
    if(text OR CARRAY_EMBED_TEXT)
        set(route text)
    elseif(CARRAY_EMBED_ROUTE MATCHES "^(asm|coff|text)$")
        set(route ${CARRAY_EMBED_ROUTE})
    elseif(NOT CARRAY_EMBED_ROUTE STREQUAL "auto")
        message(FATAL_ERROR "carray_embed: CARRAY_EMBED_ROUTE '${CARRAY_EMBED_ROUTE}' is not auto, "
                            "asm, coff or text")
    elseif(CMAKE_${language}_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
        set(route asm)
    elseif(CMAKE_${language}_COMPILER_ID STREQUAL "MSVC")
        set(route coff)
    else()
        set(route text)
    endif()
    set(${result} ${route} PARENT_SCOPE)
endfunction()

# The machine of the coff route's object, from the compiler where CMake says it (MSVC,
# clang-cl), else from the system's processor and the pointer size (MinGW-w64); stops the
# configure for `about` where the target is no Windows on x64, x86 or arm64.
function(_carray_embed_coff_machine language about result)
    set(way_out "give it TEXT, or set CARRAY_EMBED_ROUTE=auto")
    if(NOT WIN32)
        message(FATAL_ERROR "carray_embed: the coff route for ${about} makes objects for Windows, "
                            "not for ${CMAKE_SYSTEM_NAME}: ${way_out}")
    endif()
    set(architecture "${CMAKE_${language}_COMPILER_ARCHITECTURE_ID}")
    if(NOT architecture)
        set(architecture "${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    string(TOLOWER "${architecture}" architecture)
    if(architecture MATCHES "^(x64|amd64|x86_64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(machine x64)
    elseif(architecture MATCHES "^(x86|i[3-6]86|x64|amd64|x86_64)$")
        set(machine x86)
    elseif(architecture MATCHES "^(arm64|aarch64)$")
        set(machine arm64)
    else()
        message(FATAL_ERROR "carray_embed: the coff route for ${about} makes objects for x64, x86 "
                            "and arm64, not for '${architecture}': ${way_out}")
    endif()
    set(${result} ${machine} PARENT_SCOPE)
endfunction()

# The target that `target` names, an ALIAS resolved; stops the configure at one that compiles
# no sources of its own.
function(_carray_embed_real_target target result)
    if(NOT TARGET "${target}")
        message(FATAL_ERROR "carray_embed: there is no target named '${target}'")
    endif()
    get_target_property(aliased "${target}" ALIASED_TARGET)
    if(aliased)
        set(target "${aliased}")
    endif()
    get_target_property(type "${target}" TYPE)
    get_target_property(imported "${target}" IMPORTED)
    if(imported)
        set(kind "an IMPORTED target")
    elseif(type STREQUAL "INTERFACE_LIBRARY")
        set(kind "an INTERFACE library")
    elseif(type STREQUAL "UTILITY")
        set(kind "a custom target")
    elseif(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        set(kind "a target of type ${type}")
    endif()
    if(kind)
        message(FATAL_ERROR "carray_embed: target '${target}' is ${kind}, which compiles no "
                            "sources of its own to hold an array")
    endif()
    set(${result} "${target}" PARENT_SCOPE)
endfunction()

# The fewest letters inserted, removed, replaced or swapped with a neighbour that make `from`
# into `to`.
function(_carray_embed_edit_distance from to result)
    string(LENGTH "${from}" from_length)
    string(LENGTH "${to}" to_length)
    # Row i of the table in row_<i>, a list of to_length + 1 distances.
    set(row_0 "")
    foreach(j RANGE ${to_length})
        list(APPEND row_0 ${j})
    endforeach()
    if(from_length GREATER 0)
        foreach(i RANGE 1 ${from_length})
            math(EXPR above "${i} - 1")
            math(EXPR from_index "${i} - 1")
            string(SUBSTRING "${from}" ${from_index} 1 from_letter)
            set(row_${i} ${i})
            if(to_length GREATER 0)
                foreach(j RANGE 1 ${to_length})
                    math(EXPR left "${j} - 1")
                    string(SUBSTRING "${to}" ${left} 1 to_letter)
                    list(GET row_${above} ${left} diagonal)
                    list(GET row_${above} ${j} up)
                    list(GET row_${i} ${left} back)
                    if(NOT from_letter STREQUAL to_letter)
                        math(EXPR diagonal "${diagonal} + 1")
                    endif()
                    math(EXPR up "${up} + 1")
                    math(EXPR back "${back} + 1")
                    set(best ${diagonal})
                    foreach(other ${up} ${back})
                        if(other LESS best)
                            set(best ${other})
                        endif()
                    endforeach()
                    if(i GREATER 1 AND j GREATER 1)
                        math(EXPR from_before "${i} - 2")
                        math(EXPR to_before "${j} - 2")
                        string(SUBSTRING "${from}" ${from_before} 1 from_previous)
                        string(SUBSTRING "${to}" ${to_before} 1 to_previous)
                        if(from_letter STREQUAL to_previous AND from_previous STREQUAL to_letter)
                            list(GET row_${from_before} ${to_before} swapped)
                            math(EXPR swapped "${swapped} + 1")
                            if(swapped LESS best)
                                set(best ${swapped})
                            endif()
                        endif()
                    endif()
                    list(APPEND row_${i} ${best})
                endforeach()
            endif()
        endforeach()
    endif()
    list(GET row_${from_length} ${to_length} distance)
    set(${result} ${distance} PARENT_SCOPE)
endfunction()

# The keyword that `argument` most likely misspells: it names no path, and is a keyword in
# another case, or its plural or singular in any case, or all capitals within a typo of a
# keyword (two for a long one). Empty when none is.
function(_carray_embed_misspelled_keyword argument keywords result)
    set(${result} "" PARENT_SCOPE)
    get_filename_component(path "${argument}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(EXISTS "${path}")
        return()
    endif()
    string(TOUPPER "${argument}" upper)
    foreach(keyword IN LISTS keywords)
        string(REGEX REPLACE "Y$" "IES" plural "${keyword}")
        if(plural STREQUAL keyword)
            set(plural "${keyword}S")
        endif()
        string(REGEX REPLACE "S$" "" singular "${keyword}")
        if(NOT argument STREQUAL keyword AND
           (upper STREQUAL keyword OR upper STREQUAL plural OR upper STREQUAL singular))
            set(${result} "${keyword}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    if(NOT argument MATCHES "^[A-Z_]+$")
        return()
    endif()
    string(LENGTH "${argument}" length)
    set(most 2)
    if(length LESS 5)
        set(most 1)
    endif()
    foreach(keyword IN LISTS keywords)
        _carray_embed_edit_distance("${argument}" "${keyword}" distance)
        if(NOT distance GREATER most AND NOT argument STREQUAL keyword)
            set(${result} "${keyword}" PARENT_SCOPE)
            math(EXPR most "${distance} - 1")
        endif()
    endforeach()
endfunction()

# Stops the configure at a value among `values` that is a misspelled keyword of `function`.
function(_carray_embed_check_keywords function keywords values)
    foreach(value IN LISTS values)
        _carray_embed_misspelled_keyword("${value}" "${keywords}" keyword)
        if(keyword)
            message(FATAL_ERROR "unknown keyword '${value}' of ${function}; did you mean "
                                "${keyword}?")
        endif()
    endforeach()
endfunction()

# Stops the configure at an option of carray_embed among a table's `values`, which would be
# taken as a file or a folder, with what a table's files hold instead. A path that is there is
# the caller's own.
function(_carray_embed_check_array_options target name values)
    set(answer_CONST "a table's files are always const, in read-only data")
    set(answer_NUL_TERMINATED "a table's files are always followed by one zero byte, which "
                              "their size doesn't count")
    foreach(value IN LISTS values)
        string(TOUPPER "${value}" upper)
        if(NOT upper MATCHES "^(CONST|NUL_TERMINATED)$")
            continue()
        endif()
        get_filename_component(path "${value}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(NOT EXISTS "${path}")
            string(CONCAT answer ${answer_${upper}})
            message(FATAL_ERROR "carray_embed_files: ${value} of table '${name}' of target "
                                "'${target}' is an option of carray_embed, not of "
                                "carray_embed_files: ${answer}")
        endif()
    endforeach()
endfunction()

# Stops the configure with the function's usage, the rest of the arguments joined, when it has
# fewer than `least` arguments.
function(_carray_embed_check_count function count least)
    if(count LESS least)
        string(CONCAT usage ${ARGN})
        message(FATAL_ERROR "${function}: too few arguments; usage: ${function}(${usage})")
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

# The target `step` and the rules that run COMMAND with ARGUMENTS to make HEADER and SOURCE,
# for an array and for a table. Each file has a rule of its own, so that a deleted one is made
# again. Ninja reruns a rule only when its inputs change, and notes that a file kept its text:
# there the header follows HEADER_DEPENDS and the source SOURCE_DEPENDS, and DEPFILE when
# given. Make would rerun a rule whose file kept its older time on every build, so there a
# target of its own runs a stamp rule, STAMP, that follows SOURCE_DEPENDS, and the files' own
# rules, which `step` runs after it, make one only when it is missing. OUTPUTS, when given, are
# made by the source's rule too. DROP_EMPTY drops the arguments that a generator expression
# leaves empty, which would reach the program as "".
function(_carray_embed_steps step)
    cmake_parse_arguments(steps "DROP_EMPTY" "HEADER;SOURCE;STAMP;DEPFILE;COMMENT;HEADER_COMMENT"
                          "COMMAND;ARGUMENTS;HEADER_DEPENDS;SOURCE_DEPENDS;OUTPUTS" ${ARGN})
    set(command ${steps_COMMAND})
    set(arguments ${steps_ARGUMENTS})
    set(expand "")
    if(steps_DROP_EMPTY)
        set(expand COMMAND_EXPAND_LISTS)
    endif()
    if(CMAKE_GENERATOR MATCHES "Make")
        add_custom_command(OUTPUT "${steps_STAMP}"
                           COMMAND ${command} ${arguments}
                           COMMAND "${CMAKE_COMMAND}" -E touch "${steps_STAMP}"
                           DEPENDS ${steps_SOURCE_DEPENDS}
                           COMMENT "${steps_COMMENT}"
                           ${expand} VERBATIM)
        add_custom_target("${step}-stamp" DEPENDS "${steps_STAMP}")
        set(header_depends)
        set(source_depends)
        set(depfile_options)
        set(source_comment "${steps_COMMENT}, made again")
    else()
        set(header_depends DEPENDS ${steps_HEADER_DEPENDS})
        set(source_depends DEPENDS ${steps_SOURCE_DEPENDS})
        set(depfile_options)
        if(steps_DEPFILE)
            set(depfile_options --depfile "${steps_DEPFILE}" --depfile-target "${steps_SOURCE}")
            list(APPEND source_depends DEPFILE "${steps_DEPFILE}")
        endif()
        set(source_comment "${steps_COMMENT}")
    endif()
    add_custom_command(OUTPUT "${steps_HEADER}"
                       COMMAND ${command} --only header ${arguments}
                       ${header_depends}
                       COMMENT "${steps_HEADER_COMMENT}"
                       ${expand} VERBATIM)
    # Make has a file's other outputs touched when it is made: there each has a rule of its own,
    # so that an output whose text stayed keeps its time.
    set(outputs ${steps_OUTPUTS})
    if(CMAKE_GENERATOR MATCHES "Make")
        foreach(output IN LISTS outputs)
            add_custom_command(OUTPUT "${output}"
                               COMMAND ${command} --only source ${arguments}
                               COMMENT "${source_comment}"
                               ${expand} VERBATIM)
        endforeach()
        set(outputs "")
    endif()
    add_custom_command(OUTPUT "${steps_SOURCE}" ${outputs}
                       COMMAND ${command} --only source ${depfile_options} ${arguments}
                       ${source_depends}
                       COMMENT "${source_comment}"
                       ${expand} VERBATIM)
    add_custom_target("${step}" DEPENDS "${steps_HEADER}" "${steps_SOURCE}" ${steps_OUTPUTS})
    if(TARGET "${step}-stamp")
        add_dependencies("${step}" "${step}-stamp")
    endif()
endfunction()

# Compiles the generated `source`, one file or a table's list, into `target` as `language`, and puts `include_dir`, which
# holds carray/ and its header, on the target's include path: PUBLIC as a build interface, for
# the targets that link it too, or PRIVATE. An `assembled` source is compiled without
# link-time optimization, so that its object is an ordinary one that an archive's index lists
# and its bytes are read when it is compiled, and on this machine: the file that its .incbin
# names is here, not on a distributed compiler's remote side. So it goes into an object library
# of its own, `objects`, without the project's compiler launcher, with the target's options,
# definitions, include folders, visibility and position independence, and its objects into the
# target, which needs nothing more installed or exported for it. An OBJECT library takes no
# objects: there the source is compiled as the target's own. The coff route's object is linked
# as it is, compiled by nothing.
function(_carray_embed_add_source target source header language route objects include_dir
         public step)
    get_target_property(target_dir "${target}" SOURCE_DIR)
    get_target_property(type "${target}" TYPE)
    set_source_files_properties(${source} "${header}" DIRECTORY "${target_dir}"
                                PROPERTIES GENERATED ON)
    set(assembled OFF)
    if(route STREQUAL "asm")
        set(assembled ON)
    endif()
    if(route STREQUAL "coff")
        set_source_files_properties(${source} DIRECTORY "${target_dir}"
                                    PROPERTIES EXTERNAL_OBJECT ON)
        target_sources("${target}" PRIVATE ${source})
    elseif(assembled AND NOT type STREQUAL "OBJECT_LIBRARY")
        set_source_files_properties(${source} PROPERTIES LANGUAGE ${language}
                                    COMPILE_OPTIONS -fno-lto)
        add_library("${objects}" OBJECT EXCLUDE_FROM_ALL ${source})
        get_target_property(pic "${target}" POSITION_INDEPENDENT_CODE)
        if(pic OR type MATCHES "^(SHARED|MODULE)_LIBRARY$")
            set_target_properties("${objects}" PROPERTIES POSITION_INDEPENDENT_CODE ON)
        endif()
        set_target_properties("${objects}" PROPERTIES ${language}_COMPILER_LAUNCHER "")
        set(preset "$<TARGET_PROPERTY:${target},${language}_VISIBILITY_PRESET>")
        target_compile_options("${objects}" PRIVATE
                               "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>"
                               "$<$<BOOL:${preset}>:-fvisibility=${preset}>")
        target_compile_definitions("${objects}" PRIVATE
                                   "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
        target_include_directories("${objects}" PRIVATE
                                   "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
        add_dependencies("${objects}" "${step}")
        target_sources("${target}" PRIVATE "$<TARGET_OBJECTS:${objects}>")
    else()
        set(options)
        if(assembled)
            set(options -fno-lto)
        endif()
        set_source_files_properties(${source} DIRECTORY "${target_dir}"
                                    PROPERTIES LANGUAGE ${language} COMPILE_OPTIONS "${options}")
        target_sources("${target}" PRIVATE ${source})
    endif()
    if(include_dir AND public)
        target_include_directories("${target}" PUBLIC "$<BUILD_INTERFACE:${include_dir}>")
    elseif(include_dir)
        target_include_directories("${target}" PRIVATE "${include_dir}")
    endif()
endfunction()

# The language of a generated source: C where the project has it, else C++ (named .cpp, since
# a .c file compiled as C++ makes clang++ warn), and carray-embed's option for it.
function(_carray_embed_language language suffix option)
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if("C" IN_LIST languages)
        set(${language} C PARENT_SCOPE)
        set(${suffix} c PARENT_SCOPE)
        set(${option} "" PARENT_SCOPE)
    else()
        set(${language} CXX PARENT_SCOPE)
        set(${suffix} cpp PARENT_SCOPE)
        set(${option} --cxx PARENT_SCOPE)
    endif()
endfunction()

# The names that a table named `table` defines, carray/<table>.h being its header.
function(_carray_embed_table_names table result)
    set(names "${table}")
    foreach(suffix _files _count _find _find_n _list)
        list(APPEND names "${table}${suffix}")
    endforeach()
    set(${result} "${names}" PARENT_SCOPE)
endfunction()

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
    _carray_embed_check_options("${target}" "${array_name}" "${embed_UNPARSED_ARGUMENTS}"
                                "${options}" "${embed_ALIGN}")
    _carray_embed_name_fault("${array_name}" name_fault)
    if(name_fault)
        message(FATAL_ERROR "carray_embed: array name '${array_name}' of target '${target}' "
                            "${name_fault}")
    endif()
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

# carray_embed_files(<target> <name> [BASE_DIR <dir>] [PREFIX <prefix>] [TEXT] [ALIGN <n>]
#                    [PUBLIC] [FOLLOW_LINKS] [FROM_DISK] [FILES <file>...]
#                    [DIRECTORY <dir>...] [INCLUDE <glob>...] [EXCLUDE <glob>...]
#                    [COMPRESS br|gzip...] [MIME_TYPES <ext>=<type>...] [PARTS <n>])
#
# Compiles a table of files into <target>, looked up by path through carray/<name>.h:
# <name>_find, <name>_find_n, <name>_list, <name>_files and <name>_count. Each file is named by
# its path relative to BASE_DIR; without it a DIRECTORY's files are relative to that directory
# and FILES to the current source directory, or to the current binary directory for a file the
# build makes there. PREFIX goes before every path. A DIRECTORY gives every regular file below
# it but those matching an EXCLUDE glob, walked at build time, so a file that comes or goes is
# picked up by the next build; with INCLUDE globs, only the files that match one. Each entry
# carries an entity-tag and a media type (MIME_TYPES adds to the types or overrides them), and
# with COMPRESS its brotli and gzip bytes where they save a tenth. A link in a DIRECTORY is
# followed where it leads to a file below that DIRECTORY or the table's base (BASE_DIR, else the
# current source directory) and refused where it leads out, unless FOLLOW_LINKS says the tree's
# links are trusted; a link to a folder is refused. A table names at least one file or folder, and each one given must be there. The
# files reach carray-embed through a list file. A table of two thousand files or more is
# compiled in parts, one for each whole thousand when CMake configures (each coding of COMPRESS
# counting as a file more), or PARTS of them, so that an edit
# compiles the part that holds the file. From CARRAY_EMBED_CHECK_FILES_FROM files (10,000) the
# table's step runs on every build and carray-embed finds what changed, in place of the build
# tool's depfiles and globs. FROM_DISK, or CARRAY_EMBED_FROM_DISK (a condition,
# such as $<CONFIG:Debug>), builds the same header and lookups reading the files from where
# the build saw them, at each lookup: an edit needs no build.

# The name in the table of `path` below `base`, or stops the configure when it is outside.
function(_carray_embed_table_path target name path base result)
    file(RELATIVE_PATH relative "${base}" "${path}")
    if(relative MATCHES "^\\.\\./" OR relative STREQUAL ".." OR IS_ABSOLUTE "${relative}")
        message(FATAL_ERROR "carray_embed_files: file '${path}' of table '${name}' of target "
                            "'${target}' is outside its base directory '${base}'")
    endif()
    set(${result} "${relative}" PARENT_SCOPE)
endfunction()

# Stops the configure at a file of `files` that the walk of `directory` (at `path`, its files
# named below `table_path`) gives again under the same name. Where the excludes could leave it
# out, or a link leads into the folder, the build finds it instead.
function(_carray_embed_check_walked_twice target name directory path table_path files
         file_paths)
    foreach(file file_path IN ZIP_LISTS files file_paths)
        string(FIND "${file}" "${path}/" below)
        if(NOT below EQUAL 0)
            continue()
        endif()
        file(RELATIVE_PATH walked "${path}" "${file}")
        if(table_path)
            set(walked "${table_path}/${walked}")
        endif()
        if(walked STREQUAL file_path)
            message(FATAL_ERROR "carray_embed_files: file '${file}' of table '${name}' of target "
                                "'${target}' is given twice: in FILES and in DIRECTORY "
                                "'${directory}', both as '${walked}'")
        endif()
    endforeach()
endfunction()

# The list file's lines for the table's FILES and DIRECTORY items: each a path, then its name
# in the table (for a directory, the name its files go below); and the files to depend on.
function(_carray_embed_table_list target name base_dir files directories excludes result
         dependencies)
    set(lines "")
    set(depends "")
    set(seen_paths "")
    foreach(file IN LISTS files)
        if(file MATCHES "\n")
            message(FATAL_ERROR "carray_embed_files: file '${file}' of table '${name}' holds a "
                                "line feed, which can't pass through CMake and the build tools")
        endif()
        _carray_embed_data_path("${file}" path)
        if(NOT path)
            _carray_embed_missing_data(carray_embed_files table "${target}" "${name}" "${file}")
        endif()
        if(path IN_LIST depends)
            message(FATAL_ERROR "carray_embed_files: file '${path}' is given twice for table "
                                "'${name}' of target '${target}'")
        endif()
        set(base "${base_dir}")
        if(NOT base)
            set(base "${CMAKE_CURRENT_SOURCE_DIR}")
            string(FIND "${path}" "${CMAKE_CURRENT_BINARY_DIR}/" in_binary)
            if(in_binary EQUAL 0)
                set(base "${CMAKE_CURRENT_BINARY_DIR}")
            endif()
        endif()
        _carray_embed_table_path("${target}" "${name}" "${path}" "${base}" table_path)
        list(FIND seen_paths "${table_path}" earlier)
        if(NOT earlier EQUAL -1)
            list(GET depends ${earlier} earlier_file)
            message(FATAL_ERROR "carray_embed_files: files '${earlier_file}' and '${path}' of "
                                "table '${name}' of target '${target}' have the same path "
                                "'${table_path}'")
        endif()
        list(APPEND seen_paths "${table_path}")
        list(APPEND depends "${path}")
        string(APPEND lines "${path}\n${table_path}\n")
    endforeach()
    foreach(directory IN LISTS directories)
        get_filename_component(path "${directory}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
            message(FATAL_ERROR "carray_embed_files: directory '${directory}' of table '${name}' "
                                "of target '${target}' is a file, not a directory: give it in "
                                "FILES")
        elseif(NOT IS_DIRECTORY "${path}")
            message(FATAL_ERROR "carray_embed_files: directory '${directory}' of table '${name}' "
                                "of target '${target}' does not exist")
        endif()
        set(table_path "")
        if(base_dir)
            _carray_embed_table_path("${target}" "${name}" "${path}" "${base_dir}" table_path)
        endif()
        if(NOT excludes)
            _carray_embed_check_walked_twice("${target}" "${name}" "${directory}" "${path}"
                                             "${table_path}" "${depends}" "${seen_paths}")
        endif()
        string(APPEND lines "${path}\n${table_path}\n")
    endforeach()
    set(${result} "${lines}" PARENT_SCOPE)
    set(${dependencies} "${depends}" PARENT_SCOPE)
endfunction()

# Stops the configure at a table named as an array of the target, or as a table before it.
function(_carray_embed_check_array_clash target name)
    _carray_embed_table_names("${name}" names)
    foreach(defined IN LISTS names)
        get_target_property(array_data "${target}" CARRAY_EMBED_DATA_${defined})
        if(array_data)
            message(FATAL_ERROR "carray_embed_files: table '${name}' of target '${target}' "
                                "clashes with array '${defined}' of that target")
        endif()
    endforeach()
    get_target_property(tables "${target}" CARRAY_EMBED_TABLES)
    if(tables AND name IN_LIST tables)
        message(FATAL_ERROR "carray_embed_files: table name '${name}' is used twice in target "
                            "'${target}'")
    endif()
endfunction()

# Whether the glob's `files` of `directory` are each there, short enough for Make and a link,
# and hold no `;` and nothing that Make or CMake's Makefiles would read otherwise.
function(_carray_embed_plain_glob directory files result)
    set(${result} FALSE PARENT_SCOPE)
    set(odd "[]['&*?|<>^$#`:;=%\t\r\n\"\\]")
    string(REPLACE ";${directory}/" "/" names ";${files}")
    if(directory MATCHES "${odd}" OR names MATCHES "${odd}")
        return()
    endif()
    foreach(file IN LISTS files)
        string(LENGTH "${file}" length)
        if(NOT EXISTS "${file}" OR NOT length LESS 4096)
            return()
        endif()
    endforeach()
    set(${result} TRUE PARENT_SCOPE)
endfunction()

# Stops the configure at a link that the walk would stop the build at, in its words: one on the
# way from `base` to a folder of `directories` that leads out of the base, and, where no INCLUDE
# or EXCLUDE could leave it out (`filtered`), one in a folder that leads to a file outside that
# folder and the base. The walk never reads carray-embed's own folder, `skipped`.
function(_carray_embed_check_links directories base filtered skipped)
    file(REAL_PATH "${base}" real_base)
    set(words "outside the table's folders: give FOLLOW_LINKS (--follow-links) to take the files "
              "that links lead to wherever they are")
    string(JOIN "" words ${words})
    foreach(directory IN LISTS directories)
        file(RELATIVE_PATH relative "${base}" "${directory}")
        if(NOT relative MATCHES "^\\.\\.(/|$)" AND NOT IS_ABSOLUTE "${relative}")
            set(prefix "${base}")
            string(REPLACE "/" ";" parts "${relative}")
            foreach(part IN LISTS parts)
                set(prefix "${prefix}/${part}")
                if(IS_SYMLINK "${prefix}")
                    file(REAL_PATH "${prefix}" target)
                    string(FIND "${target}/" "${real_base}/" at)
                    if(NOT at EQUAL 0)
                        message(FATAL_ERROR "carray_embed_files: link ${prefix} leads to "
                                            "${target}, ${words}")
                    endif()
                endif()
            endforeach()
        endif()
        if(filtered)
            continue()
        endif()
        file(REAL_PATH "${directory}" real_root)
        file(GLOB_RECURSE entries LIST_DIRECTORIES false "${directory}/*")
        foreach(entry IN LISTS entries)
            string(FIND "${entry}" "${skipped}/" own)
            if(NOT IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}" OR NOT EXISTS "${entry}" OR
               own EQUAL 0)
                continue()
            endif()
            file(REAL_PATH "${entry}" target)
            string(FIND "${target}/" "${real_root}/" in_root)
            string(FIND "${target}/" "${real_base}/" in_base)
            if(NOT in_root EQUAL 0 AND NOT in_base EQUAL 0)
                message(FATAL_ERROR "carray_embed_files: link ${entry} leads to ${target}, "
                                    "${words}")
            endif()
        endforeach()
    endforeach()
endfunction()

# What a table's stamp follows under Makefiles beside its list: CMake keeps for Make every file
# that any depfile named, one since removed too, which would rerun the step on every build, so
# there a glob that the build checks quietly lists the files and folders below `directories`.
# The glob, as the walk, follows no link into a folder. A name that a CMake list or Make would
# read otherwise (a `;` splits it in the glob's list) is followed through a link in `links`
# whose name is plain, made here, since Make learns a file's time through links; the glob runs
# again when a file comes or goes, and with it this.
function(_carray_embed_globbed_files directories links result)
    set(globbed "")
    set(kept "")
    foreach(directory IN LISTS directories)
        # The directories too, whose times change when a file in them comes or goes.
        file(GLOB_RECURSE files LIST_DIRECTORIES true CONFIGURE_DEPENDS "${directory}/*")
        # Most trees hold no name that needs the care below: their files go in as one list,
        # since appending to a list one by one takes a time in the square of its length.
        _carray_embed_plain_glob("${directory}" "${files}" plain)
        if(plain)
            list(APPEND globbed ${files} "${directory}")
            continue()
        endif()
        # A `;` in a name splits it in the list: its pieces, joined again, name the file.
        set(names "")
        set(piece "")
        foreach(part IN LISTS files)
            if(piece STREQUAL "")
                set(piece "${part}")
            else()
                string(APPEND piece "\;${part}")
            endif()
            string(REPLACE "\;" ";" joined "${piece}")
            if(EXISTS "${joined}" OR IS_SYMLINK "${joined}")
                list(APPEND names "${piece}")
                set(piece "")
            endif()
        endforeach()
        foreach(file IN LISTS names)
            string(REPLACE "\;" ";" file "${file}")
            # CMake writes the glob's list for the build to check as it stands.
            if(file MATCHES "[\n\"\\]")
                message(FATAL_ERROR "carray_embed_files: file '${file}' holds a line feed, a "
                                    "quote or a backslash, which can't pass through CMake's "
                                    "Makefiles: embed it with Ninja or carray-embed --files")
            endif()
            # Past PATH_MAX no link reaches a file, nor Make: the folder's time tells when it
            # comes or goes.
            string(LENGTH "${file}" length)
            if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}" OR NOT length LESS 4096)
                continue()
            endif()
            if(NOT file MATCHES "[]['&*?|<>^$#`:;=%\t\r]")
                list(APPEND globbed "${file}")
                continue()
            endif()
            string(SHA1 name "${file}")
            string(SUBSTRING "${name}" 0 16 name)
            file(MAKE_DIRECTORY "${links}")
            file(CREATE_LINK "${file}" "${links}/${name}" SYMBOLIC)
            list(APPEND kept "${name}")
            list(APPEND globbed "${links}/${name}")
        endforeach()
        list(APPEND globbed "${directory}")
    endforeach()
    # The links of names no longer there go.
    file(GLOB old_links LIST_DIRECTORIES true "${links}/*")
    foreach(old IN LISTS old_links)
        get_filename_component(old_name "${old}" NAME)
        if(IS_SYMLINK "${old}" AND NOT old_name IN_LIST kept)
            file(REMOVE "${old}")
        endif()
    endforeach()
    set(${result} "${globbed}" PARENT_SCOPE)
endfunction()

# The stamp of the paths in `group`, the next of `stamps` under `stem`; the group begins anew.
macro(_carray_embed_group_stamp)
    list(LENGTH stamps k)
    add_custom_command(OUTPUT "${stem}${k}.stamp"
                       COMMAND "${CMAKE_COMMAND}" -E touch "${stem}${k}.stamp"
                       DEPENDS ${group} VERBATIM)
    list(APPEND stamps "${stem}${k}.stamp")
    set(group "")
    set(in_group 0)
endmacro()

# What a step follows in place of `paths`: themselves when they are few; else stamps
# `<stem><k>.stamp`, each touched when one of its few hundred paths changes. GNU Make takes a
# time in the square of the number of one target's prerequisites, given a line each as CMake's
# Makefiles give them: 26 s for 100,000.
function(_carray_embed_grouped paths stem result)
    set(group_size 250)
    list(LENGTH paths count)
    if(count LESS_EQUAL group_size)
        set(${result} "${paths}" PARENT_SCOPE)
        return()
    endif()
    set(stamps "")
    set(group "")
    set(in_group 0)
    foreach(path IN LISTS paths)
        list(APPEND group "${path}")
        math(EXPR in_group "${in_group} + 1")
        if(in_group EQUAL group_size)
            _carray_embed_group_stamp()
        endif()
    endforeach()
    if(group)
        _carray_embed_group_stamp()
    endif()
    set(${result} "${stamps}" PARENT_SCOPE)
endfunction()

# How many files `files` and `directories` hold now, when CMake configures: the count stays
# until it configures again.
function(_carray_embed_table_size files directories result)
    list(LENGTH files count)
    foreach(directory IN LISTS directories)
        get_filename_component(path "${directory}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        file(GLOB_RECURSE found LIST_DIRECTORIES false "${path}/*")
        list(LENGTH found found_count)
        math(EXPR count "${count} + ${found_count}")
    endforeach()
    set(${result} ${count} PARENT_SCOPE)
endfunction()

# How many parts a table of `count` runs of bytes (its files and their codings) is dealt into,
# where PARTS doesn't say: one for each whole thousand, up to 256, so that an edit compiles a
# part of one to two thousand and a first build compiles the parts in parallel; a table of fewer
# than two thousand is one source.
function(_carray_embed_table_parts count result)
    math(EXPR parts "${count} / 1000")
    if(parts LESS 1)
        set(parts 1)
    elseif(parts GREATER 256)
        set(parts 256)
    endif()
    set(${result} ${parts} PARENT_SCOPE)
endfunction()

# What to install for each of `codings` ("br", "gzip"), then to do: one sentence.
function(_carray_embed_coding_packages codings result)
    set(packages_br "libbrotli-dev on Debian, brotli with vcpkg, Homebrew or MSYS2")
    set(packages_gzip "libdeflate-dev or zlib1g-dev on Debian, libdeflate with vcpkg, Homebrew "
                      "or MSYS2")
    set(phrases "")
    foreach(coding IN LISTS codings)
        string(CONCAT phrase "for ${coding}, install " ${packages_${coding}})
        list(APPEND phrases "${phrase}")
    endforeach()
    list(LENGTH phrases count)
    list(JOIN phrases "; " joined)
    if(count GREATER 1)
        set(${result} "${joined}; then configure carray again" PARENT_SCOPE)
    else()
        set(${result} "${joined}, then configure carray again" PARENT_SCOPE)
    endif()
endfunction()

# The codings of br and gzip that `found` lacks, in that order.
function(_carray_embed_missing_codings found result)
    set(missing "")
    foreach(coding IN ITEMS br gzip)
        if(NOT coding IN_LIST found)
            list(APPEND missing ${coding})
        endif()
    endforeach()
    set(${result} "${missing}" PARENT_SCOPE)
endfunction()

# The configure's note on a carray-embed that makes the codings `found` alone, naming what to
# install for each that it lacks; "" when it makes them all.
function(_carray_embed_codings_note found result)
    _carray_embed_missing_codings("${found}" missing)
    if(NOT missing)
        set(${result} "" PARENT_SCOPE)
        return()
    endif()
    _carray_embed_coding_packages("${missing}" packages)
    if(found)
        list(JOIN found " and " stored)
        set(stores "stores ${stored} codings only")
    else()
        set(stores "stores no codings")
    endif()
    set(${result} "carray-embed ${stores}: ${packages}" PARENT_SCOPE)
endfunction()

# Stops the configure at a coding of COMPRESS that is unknown, or at those that the carray-embed
# the build runs was built without, naming the libraries to install. Where that carray-embed is
# one named by hand, it says so itself when it runs.
function(_carray_embed_check_codings target name codings)
    get_property(known GLOBAL PROPERTY carray_embed_encodings)
    get_property(told GLOBAL PROPERTY carray_embed_encodings SET)
    set(lacking "")
    foreach(coding IN LISTS codings)
        if(NOT coding MATCHES "^(br|gzip)$")
            message(FATAL_ERROR "carray_embed_files: COMPRESS '${coding}' of table '${name}' of "
                                "target '${target}' is not br or gzip")
        endif()
        if(told AND NOT CARRAY_EMBED_EXECUTABLE AND NOT coding IN_LIST known AND
           NOT coding IN_LIST lacking)
            list(APPEND lacking ${coding})
        endif()
    endforeach()
    if(lacking)
        _carray_embed_coding_packages("${lacking}" packages)
        list(JOIN lacking " and " asked)
        message(FATAL_ERROR "carray_embed_files: table '${name}' of target '${target}' asks for "
                            "${asked}, which this carray-embed was built without: "
                            "${packages}")
    endif()
endfunction()

function(carray_embed_files)
    _carray_embed_check_count(carray_embed_files ${ARGC} 2 "<target> <name> [BASE_DIR <dir>] "
                              "[PREFIX <prefix>] [TEXT] [ALIGN <n>] [PUBLIC] [FOLLOW_LINKS] "
                              "[FROM_DISK] [FILES <file>...] [DIRECTORY <dir>...] "
                              "[INCLUDE <glob>...] [EXCLUDE <glob>...] [COMPRESS br|gzip...] "
                              "[MIME_TYPES <ext>=<type>...] [PARTS <n>]")
    set(target "${ARGV0}")
    set(name "${ARGV1}")
    set(options "${ARGN}")
    list(REMOVE_AT options 0 1)
    set(flags TEXT PUBLIC FOLLOW_LINKS FROM_DISK)
    set(values BASE_DIR PREFIX ALIGN PARTS)
    set(lists FILES DIRECTORY INCLUDE EXCLUDE COMPRESS MIME_TYPES)
    cmake_parse_arguments(table "${flags}" "${values}" "${lists}" ${options})
    _carray_embed_check_array_options("${target}" "${name}"
                                      "${table_UNPARSED_ARGUMENTS};${table_FILES};${table_DIRECTORY}")
    # A misspelled keyword in a list's place would be taken as a file, a folder or a glob.
    _carray_embed_check_keywords(carray_embed_files "${flags};${values};${lists}"
                                 "${table_UNPARSED_ARGUMENTS};${table_FILES};${table_DIRECTORY};${table_INCLUDE};${table_EXCLUDE};${table_COMPRESS};${table_MIME_TYPES}")
    _carray_embed_real_target("${target}" target)
    if(table_UNPARSED_ARGUMENTS)
        list(GET table_UNPARSED_ARGUMENTS 0 argument)
        message(FATAL_ERROR "carray_embed_files: unknown argument '${argument}' for table "
                            "'${name}' of target '${target}'")
    endif()
    # A keyword whose value is missing, or an empty variable, would build a table that lacks
    # what was meant, and every lookup of the program would fail.
    foreach(keyword IN ITEMS BASE_DIR PREFIX ALIGN PARTS FILES DIRECTORY INCLUDE EXCLUDE COMPRESS
                    MIME_TYPES)
        if(keyword IN_LIST table_KEYWORDS_MISSING_VALUES)
            message(FATAL_ERROR "carray_embed_files: ${keyword} of table '${name}' of target "
                                "'${target}' has no value")
        endif()
    endforeach()
    if(NOT table_FILES AND NOT table_DIRECTORY)
        message(FATAL_ERROR "carray_embed_files: table '${name}' of target '${target}' has no "
                            "FILES and no DIRECTORY to embed")
    endif()
    if("ALIGN" IN_LIST options AND
       NOT table_ALIGN MATCHES "^(1|2|4|8|16|32|64|128|256|512|1024|2048|4096)$")
        message(FATAL_ERROR "carray_embed_files: ALIGN '${table_ALIGN}' for table '${name}' of "
                            "target '${target}' is not a power of two from 1 to 4096")
    endif()
    if("PARTS" IN_LIST options AND NOT table_PARTS MATCHES "^[1-9][0-9]*$" OR
       table_PARTS GREATER 256)
        message(FATAL_ERROR "carray_embed_files: PARTS '${table_PARTS}' for table '${name}' of "
                            "target '${target}' is not a number from 1 to 256")
    endif()
    if(NOT CARRAY_EMBED_CHECK_FILES_FROM MATCHES "^[0-9]+$")
        message(FATAL_ERROR "carray_embed_files: CARRAY_EMBED_CHECK_FILES_FROM "
                            "'${CARRAY_EMBED_CHECK_FILES_FROM}' is not a count of files")
    endif()
    _carray_embed_name_fault("${name}" name_fault)
    if(name_fault)
        message(FATAL_ERROR "carray_embed_files: table name '${name}' of target '${target}' "
                            "${name_fault}")
    endif()
    _carray_embed_check_codings("${target}" "${name}" "${table_COMPRESS}")
    foreach(type IN LISTS table_MIME_TYPES)
        if(NOT type MATCHES "^[^=./]+=[^/=]+/[^/]+$")
            message(FATAL_ERROR "carray_embed_files: MIME_TYPES '${type}' of table '${name}' of "
                                "target '${target}' is not <ext>=<type>/<subtype>")
        endif()
    endforeach()
    _carray_embed_check_array_clash("${target}" "${name}")
    set_property(TARGET "${target}" APPEND PROPERTY CARRAY_EMBED_TABLES "${name}")
    set(base_dir "")
    if(table_BASE_DIR)
        get_filename_component(base_dir "${table_BASE_DIR}" ABSOLUTE
                               BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        if(NOT IS_DIRECTORY "${base_dir}")
            message(FATAL_ERROR "carray_embed_files: BASE_DIR '${table_BASE_DIR}' of table "
                                "'${name}' of target '${target}' is not a directory")
        endif()
    endif()
    _carray_embed_table_list("${target}" "${name}" "${base_dir}" "${table_FILES}"
                             "${table_DIRECTORY}" "${table_EXCLUDE}" lines file_dependencies)

    _carray_embed_language(language suffix language_option)
    _carray_embed_table_size("${table_FILES}" "${table_DIRECTORY}" file_count)
    set(parts "${table_PARTS}")
    if(NOT parts)
        # Each coding stored is one more run of bytes in the file's part for the assembler.
        list(LENGTH table_COMPRESS codings)
        math(EXPR runs "${file_count} * (1 + ${codings})")
        _carray_embed_table_parts(${runs} parts)
    endif()
    set(options --files ${language_option} --parts ${parts})
    # On the coff route the bytes go into an object and the index into the source, compiled as
    # carray's text is.
    _carray_embed_route(${language} "${table_TEXT}" route)
    set(object "")
    if(route STREQUAL "asm")
        list(APPEND options --asm)
    elseif(route STREQUAL "coff")
        _carray_embed_coff_machine(${language} "table '${name}' of target '${target}'" machine)
        list(APPEND options --coff ${machine})
        set(object "${CMAKE_CURRENT_BINARY_DIR}/carray_embed/${target}/carray/${name}.obj")
        set(route text)
    endif()
    if(table_ALIGN)
        list(APPEND options --align ${table_ALIGN})
    endif()
    if(table_PREFIX)
        list(APPEND options --prefix "${table_PREFIX}")
    endif()
    if(table_FOLLOW_LINKS)
        list(APPEND options --follow-links)
    endif()
    # Read from disk while developing: FROM_DISK, else CARRAY_EMBED_FROM_DISK, a condition that
    # may be a generator expression such as $<CONFIG:Debug>.
    set(drop_empty "")
    if(table_FROM_DISK)
        list(APPEND options --from-disk)
    elseif(NOT "${CARRAY_EMBED_FROM_DISK}" STREQUAL "")
        list(APPEND options "$<$<BOOL:${CARRAY_EMBED_FROM_DISK}>:--from-disk>")
        set(drop_empty DROP_EMPTY)
    endif()
    foreach(glob IN LISTS table_INCLUDE)
        list(APPEND options --include "${glob}")
    endforeach()
    foreach(glob IN LISTS table_EXCLUDE)
        list(APPEND options --exclude "${glob}")
    endforeach()
    if(table_COMPRESS)
        list(JOIN table_COMPRESS "," codings)
        list(APPEND options --compress "${codings}")
    endif()
    foreach(type IN LISTS table_MIME_TYPES)
        list(APPEND options --mime-type "${type}")
    endforeach()

    set(embed_dir "${CMAKE_CURRENT_BINARY_DIR}/carray_embed")
    set(include_dir "${embed_dir}/${target}")
    set(output_dir "${include_dir}/carray")
    set(source "${output_dir}/${name}.${suffix}")
    set(header "${output_dir}/${name}.h")
    # A table in parts: the lookups' source, and each part's source and, on the coff route,
    # object, all known before the walk runs.
    set(part_sources "")
    set(part_objects "")
    if(parts GREATER 1)
        list(APPEND part_sources "${output_dir}/${name}.lookups.${suffix}")
        math(EXPR last "${parts} - 1")
        foreach(part RANGE ${last})
            list(APPEND part_sources "${output_dir}/${name}.part${part}.${suffix}")
            if(object)
                list(APPEND part_objects "${output_dir}/${name}.part${part}.obj")
            endif()
        endforeach()
        if(object)
            set(object "${part_objects}")
        endif()
    endif()
    set(list_file "${embed_dir}/${target}.${name}.list")
    set(depfile "${embed_dir}/${target}.${name}.d")
    # Rewritten only when the files given change, so that the step follows them.
    file(CONFIGURE OUTPUT "${list_file}" CONTENT "${lines}")
    _carray_embed_program(program program_dependency)
    set(command ${program} ${options} --list "${list_file}")
    # The list names every file, so the base is where a walk's links may lead.
    set(link_base "${CMAKE_CURRENT_SOURCE_DIR}")
    if(base_dir)
        set(link_base "${base_dir}")
    endif()
    set(arguments "${name}" "${output_dir}" "${link_base}")
    set(dependencies "${list_file}" ${file_dependencies} ${program_dependency})
    set(directories "")
    foreach(directory IN LISTS table_DIRECTORY)
        get_filename_component(path "${directory}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND directories "${path}")
    endforeach()
    # A large tree costs the build tool more to look at, file by file, on every build (Ninja
    # stats each and reads the depfiles, Make its globs and prerequisites) than carray-embed's
    # walk, which reads only the files whose identity changed and replaces only the outputs
    # whose text did: there the step runs on every build, after a step that never makes its
    # symbolic output.
    if(file_count GREATER_EQUAL CARRAY_EMBED_CHECK_FILES_FROM)
        set(check "${embed_dir}/${target}.${name}.check")
        add_custom_command(OUTPUT "${check}" COMMAND "${CMAKE_COMMAND}" -E true
                           COMMENT "Checking the files of table ${name}" VERBATIM)
        set_source_files_properties("${check}" PROPERTIES SYMBOLIC TRUE)
        list(APPEND dependencies "${check}")
        set(depfile "")
    elseif(CMAKE_GENERATOR MATCHES "Make")
        # The configure globs the tree here, and finds a link out of it before the build does.
        if(NOT table_FOLLOW_LINKS)
            _carray_embed_check_links("${directories}" "${link_base}"
                                      "${table_INCLUDE}${table_EXCLUDE}" "${embed_dir}")
        endif()
        _carray_embed_globbed_files("${directories}" "${depfile}.links" globbed)
        _carray_embed_grouped("${globbed}" "${embed_dir}/${target}.${name}.files" grouped)
        list(APPEND dependencies ${grouped})
        set(depfile "")
    endif()
    # Ninja reads a depfile in a time that grows with the square of its length: a table in parts
    # gives each part's files a depfile of their own, on a step that only touches a stamp that
    # the table's step follows, and the table's own names the folders alone. Ninja reads each
    # as carray-embed wrote it, at each start, not a copy that CMake makes when the step runs,
    # which would miss a file that came in since.
    if(depfile AND parts GREATER 1)
        set(part_depfiles "${embed_dir}/${target}.${name}.part")
        file(RELATIVE_PATH part_target "${CMAKE_BINARY_DIR}" "${part_depfiles}")
        list(APPEND command --part-depfiles "${part_depfiles}"
                            --part-depfile-target "${part_target}")
        cmake_policy(PUSH)
        cmake_policy(SET CMP0116 OLD)
        foreach(part RANGE ${last})
            add_custom_command(OUTPUT "${part_depfiles}${part}.stamp"
                               COMMAND "${CMAKE_COMMAND}" -E touch "${part_depfiles}${part}.stamp"
                               DEPFILE "${part_depfiles}${part}.d"
                               COMMENT "Checking the files of part ${part} of table ${name}"
                               VERBATIM)
            list(APPEND dependencies "${part_depfiles}${part}.stamp")
        endforeach()
        cmake_policy(POP)
    endif()
    set(step "carray_embed_files-${target}-${name}")
    # The header's text depends on the name alone: a rule on the files would leave it older
    # than a file that came, and run again.
    _carray_embed_steps("${step}" ${drop_empty}
                        COMMAND ${command}
                        ARGUMENTS ${arguments}
                        HEADER "${header}" SOURCE "${source}" OUTPUTS ${part_sources} ${object}
                        HEADER_DEPENDS ${program_dependency}
                        SOURCE_DEPENDS ${dependencies}
                        DEPFILE "${depfile}"
                        STAMP "${embed_dir}/${target}.${name}.stamp"
                        COMMENT "Embedding the files of table ${name}"
                        HEADER_COMMENT "Embedding the header of table ${name}")
    add_dependencies("${target}" "${step}")

    _carray_embed_add_source("${target}" "${source};${part_sources}" "${header}" ${language}
                             ${route} "${step}-objects" "${include_dir}" "${table_PUBLIC}" "${step}")
    if(object)
        _carray_embed_add_source("${target}" "${object}" "${header}" ${language} coff "" "" "" "")
    endif()
endfunction()

cmake_policy(POP)
