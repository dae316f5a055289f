# The CMake module that a project includes for carray_embed, which compiles a data file into a
# target as an array, and carray_embed_files, which compiles a table of files looked up by
# path. carray's package includes it, and so does a build of carray along with a project. It
# declares the cache variables that steer both, then includes the files beside it, one job each:
# carray_embed_program.cmake (the carray-embed that the build runs, the route and the refused
# names), carray_embed_checks.cmake (the checks of a call and their messages),
# carray_embed_steps.cmake (the build steps and sources), carray_embed_arrays.cmake
# (carray_embed, documented there) and carray_embed_tables.cmake (carray_embed_files,
# documented there).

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
set(CARRAY_EMBED_PROGRESS AUTO CACHE STRING
    "carray_embed_files: AUTO (carray-embed's progress where the build shows a step's output as it comes, as Make does; none under Ninja), CONSOLE (also under Ninja, from the steps of tables with COMPRESS, which then run in its console pool, one at a time) or OFF")
set_property(CACHE CARRAY_EMBED_PROGRESS PROPERTY STRINGS AUTO CONSOLE OFF)
set(CARRAY_EMBED_CHECK_FILES_FROM 10000 CACHE STRING
    "carray_embed_files: the count of a table's files, when CMake configures, from which carray-embed looks at them on every build in place of the build tool")

# Included now, while CMAKE_CURRENT_LIST_DIR is this folder: their functions run later, in the
# caller's, so a path beside them is saved when they are read (carray_embed_refused_names).
include("${CMAKE_CURRENT_LIST_DIR}/carray_embed_program.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/carray_embed_checks.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/carray_embed_steps.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/carray_embed_arrays.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/carray_embed_tables.cmake")

cmake_policy(POP)
