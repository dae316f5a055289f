# What the toolchain files share: the target's libraries and headers are searched for below
# CMAKE_FIND_ROOT_PATH only, programs on the build machine only, and packages in both, so that
# find_package finds a carray installed on the build machine (whose carray-embed runs there)
# as well as the target's own packages.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
