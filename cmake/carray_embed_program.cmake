# The program and the route of carray_embed and carray_embed_files: which carray-embed the
# build runs (the one named by CARRAY_EMBED_EXECUTABLE, one built for the build machine along
# with a cross build, one on PATH, or carray::carray-embed), the route that compiles the bytes
# (assembler, coff object or carray's text) and the coff object's machine, and the names that
# no array may take, which carray-embed is compiled with too. Included by carray_embed.cmake.

# The names that can't name an array, which carray-embed is compiled with too.
set_property(GLOBAL PROPERTY carray_embed_refused_names
             "${CMAKE_CURRENT_LIST_DIR}/carray_refused_names.txt")

# The route each compiler takes, which carray-embed is compiled with too (--print-route).
set_property(GLOBAL PROPERTY carray_embed_routes "${CMAKE_CURRENT_LIST_DIR}/carray_routes.txt")

# The groups of a data file of `property`: its lines, each "<what>: <name> <name> ...".
function(_carray_embed_groups property result)
    get_property(file GLOBAL PROPERTY ${property})
    file(STRINGS "${file}" lines REGEX "^[^#]")
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

# The refused names' groups, each "<reason>: <name> <name> ...".
function(_carray_embed_refused_groups result)
    _carray_embed_groups(carray_embed_refused_names groups)
    set(${result} "${groups}" PARENT_SCOPE)
endfunction()

# The route of the compiler that CMake names `compiler_id`, by carray_routes.txt: the first that
# names it, or text where none does.
function(_carray_embed_compiler_route compiler_id result)
    _carray_embed_groups(carray_embed_routes groups)
    string(TOLOWER "${compiler_id}" compiler)
    set(route text)
    foreach(group IN LISTS groups)
        string(TOLOWER "${group}" group)
        if(group MATCHES "^([a-z]+): (.*)$")
            set(found "${CMAKE_MATCH_1}")
            separate_arguments(names UNIX_COMMAND "${CMAKE_MATCH_2}")
            # The first line that names the compiler, as carray-embed takes it.
            if(compiler AND compiler IN_LIST names)
                set(route "${found}")
                break()
            endif()
        endif()
    endforeach()
    set(${result} ${route} PARENT_SCOPE)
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
    else()
        _carray_embed_compiler_route("${CMAKE_${language}_COMPILER_ID}" route)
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
