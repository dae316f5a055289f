# The build steps and sources that carray_embed and carray_embed_files share: the language of
# the generated source, the rules that run carray-embed to make a header and a source (with
# what Make and Ninja each need so that a step runs only when its inputs change), and the
# compiling of what they make into the target on its route. Included by carray_embed.cmake.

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

# The target `step` and the rules that run COMMAND with ARGUMENTS to make HEADER and SOURCE,
# for an array and for a table. Each file has a rule of its own, so that a deleted one is made
# again. Ninja reruns a rule only when its inputs change, and notes that a file kept its text:
# there the header follows HEADER_DEPENDS and the source SOURCE_DEPENDS, and DEPFILE when
# given. Make would rerun a rule whose file kept its older time on every build, so there a
# target of its own runs a stamp rule, STAMP, that follows SOURCE_DEPENDS, and the files' own
# rules, which `step` runs after it, make one only when it is missing. OUTPUTS, when given, are
# made by the source's rule too. DROP_EMPTY drops the arguments that a generator expression
# leaves empty, which would reach the program as "". USES_TERMINAL gives the rule that makes the
# source the terminal, so that what it prints shows as it comes (Ninja's console pool).
function(_carray_embed_steps step)
    cmake_parse_arguments(steps "DROP_EMPTY;USES_TERMINAL"
                          "HEADER;SOURCE;STAMP;DEPFILE;COMMENT;HEADER_COMMENT"
                          "COMMAND;ARGUMENTS;HEADER_DEPENDS;SOURCE_DEPENDS;OUTPUTS" ${ARGN})
    set(command ${steps_COMMAND})
    set(arguments ${steps_ARGUMENTS})
    set(expand "")
    if(steps_DROP_EMPTY)
        set(expand COMMAND_EXPAND_LISTS)
    endif()
    set(terminal "")
    if(steps_USES_TERMINAL)
        set(terminal USES_TERMINAL)
    endif()
    if(CMAKE_GENERATOR MATCHES "Make")
        add_custom_command(OUTPUT "${steps_STAMP}"
                           COMMAND ${command} ${arguments}
                           COMMAND "${CMAKE_COMMAND}" -E touch "${steps_STAMP}"
                           DEPENDS ${steps_SOURCE_DEPENDS}
                           COMMENT "${steps_COMMENT}"
                           ${terminal} ${expand} VERBATIM)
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
                       ${terminal} ${expand} VERBATIM)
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
