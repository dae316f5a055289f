# carray_embed_files, which compiles a table of files looked up by path into a target, and what
# only it uses: the list file of its FILES and DIRECTORY items, the checks of its paths, links
# and codings (whose note carray's own configure prints too), its parts, and what its step
# follows under Makefiles. Included by carray_embed.cmake; the checks, the steps and the
# program it shares with carray_embed are in carray_embed_checks.cmake,
# carray_embed_steps.cmake and carray_embed_program.cmake.

# carray_embed_files(<target> <name> [BASE_DIR <dir>] [PREFIX <prefix>] [TEXT] [ALIGN <n>]
#                    [PUBLIC] [FOLLOW_LINKS] [FROM_DISK] [FILES <file>...]
#                    [DIRECTORY <dir>...] [INCLUDE <glob>...] [EXCLUDE <glob>...]
#                    [COMPRESS br|gzip...] [MIME_TYPES <ext>=<type>...] [PARTS <n>]
#                    [LIST_TARGET <name>])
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
# the build saw them, at each lookup: an edit needs no build. The target <target>_<name>_list
# (or LIST_TARGET) prints what the table would hold, and each file its walk leaves out and why,
# writing nothing (carray-embed --print-table).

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

# carray-embed's progress for a table coded in `codings`, by CARRAY_EMBED_PROGRESS: Make shows a
# step's output as it comes, Ninja only when the step ends, unless the step runs in its console
# pool, one at a time; so under Ninja only CONSOLE shows it, and only for the coded tables, whose
# steps take the time. Appends --no-progress to the list `command_list` where none is to show,
# and sets `terminal_result` to USES_TERMINAL where the step takes the console.
function(_carray_embed_progress codings command_list terminal_result)
    set(progress "${CARRAY_EMBED_PROGRESS}")
    if(NOT progress MATCHES "^(AUTO|CONSOLE|OFF)$")
        message(FATAL_ERROR "carray_embed_files: CARRAY_EMBED_PROGRESS '${progress}' is not "
                            "AUTO, CONSOLE or OFF")
    endif()
    set(in_console "")
    set(quiet OFF)
    if(progress STREQUAL "OFF")
        set(quiet ON)
    elseif(CMAKE_GENERATOR MATCHES "Ninja")
        if(progress STREQUAL "CONSOLE" AND codings)
            set(in_console USES_TERMINAL)
        else()
            set(quiet ON)
        endif()
    endif()
    if(quiet)
        set(${command_list} ${${command_list}} --no-progress PARENT_SCOPE)
    endif()
    set(${terminal_result} ${in_console} PARENT_SCOPE)
endfunction()

function(carray_embed_files)
    _carray_embed_check_count(carray_embed_files ${ARGC} 2 "<target> <name> [BASE_DIR <dir>] "
                              "[PREFIX <prefix>] [TEXT] [ALIGN <n>] [PUBLIC] [FOLLOW_LINKS] "
                              "[FROM_DISK] [FILES <file>...] [DIRECTORY <dir>...] "
                              "[INCLUDE <glob>...] [EXCLUDE <glob>...] [COMPRESS br|gzip...] "
                              "[MIME_TYPES <ext>=<type>...] [PARTS <n>] [LIST_TARGET <name>]")
    set(target "${ARGV0}")
    set(name "${ARGV1}")
    set(options "${ARGN}")
    list(REMOVE_AT options 0 1)
    set(flags TEXT PUBLIC FOLLOW_LINKS FROM_DISK)
    set(values BASE_DIR PREFIX ALIGN PARTS LIST_TARGET)
    set(lists FILES DIRECTORY INCLUDE EXCLUDE COMPRESS MIME_TYPES)
    cmake_parse_arguments(table "${flags}" "${values}" "${lists}" ${options})
    _carray_embed_check_array_options("${target}" "${name}"
                                      "${table_UNPARSED_ARGUMENTS};${table_FILES};${table_DIRECTORY}")
    # A misspelled keyword in a list's place would be taken as a file, a folder or a glob.
    _carray_embed_check_keywords(carray_embed_files "${flags};${values};${lists}"
                                 "${table_UNPARSED_ARGUMENTS};${table_FILES};${table_DIRECTORY};${table_INCLUDE};${table_EXCLUDE};${table_COMPRESS};${table_MIME_TYPES}")
    _carray_embed_real_target("${target}" target)
    _carray_embed_check_unparsed(carray_embed_files table "${name}" "${target}"
                                 "${table_UNPARSED_ARGUMENTS}")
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
    _carray_embed_check_align(carray_embed_files table "${name}" "${target}" "${options}"
                              "${table_ALIGN}")
    if("PARTS" IN_LIST options AND NOT table_PARTS MATCHES "^[1-9][0-9]*$" OR
       table_PARTS GREATER 256)
        message(FATAL_ERROR "carray_embed_files: PARTS '${table_PARTS}' for table '${name}' of "
                            "target '${target}' is not a number from 1 to 256")
    endif()
    if(NOT CARRAY_EMBED_CHECK_FILES_FROM MATCHES "^[0-9]+$")
        message(FATAL_ERROR "carray_embed_files: CARRAY_EMBED_CHECK_FILES_FROM "
                            "'${CARRAY_EMBED_CHECK_FILES_FROM}' is not a count of files")
    endif()
    _carray_embed_check_name(carray_embed_files table "${name}" "${target}")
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
    _carray_embed_progress("${table_COMPRESS}" command terminal)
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
    # What the table would hold, and what its walk leaves out and why, by the step's own
    # command: carray-embed writes nothing for it, so it answers even where the build fails.
    set(list_target "${target}_${name}_list")
    if(table_LIST_TARGET)
        set(list_target "${table_LIST_TARGET}")
    endif()
    add_custom_target("${list_target}"
                      COMMAND ${program} ${options} --list "${list_file}" --print-table
                              ${arguments}
                      DEPENDS "${list_file}" ${program_dependency}
                      COMMENT "Listing the files of table ${name}" USES_TERMINAL VERBATIM)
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
                        STAMP "${embed_dir}/${target}.${name}.stamp" ${terminal}
                        COMMENT "Embedding the files of table ${name}"
                        HEADER_COMMENT "Embedding the header of table ${name}")
    add_dependencies("${target}" "${step}")

    _carray_embed_add_source("${target}" "${source};${part_sources}" "${header}" ${language}
                             ${route} "${step}-objects" "${include_dir}" "${table_PUBLIC}" "${step}")
    if(object)
        _carray_embed_add_source("${target}" "${object}" "${header}" ${language} coff "" "" "" "")
    endif()
endfunction()
