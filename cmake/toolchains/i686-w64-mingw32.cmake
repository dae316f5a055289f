# Windows on i686, with MinGW-w64 (apt-get install g++-mingw-w64-i686); its programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
include("${CMAKE_CURRENT_LIST_DIR}/find_target_files.cmake")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
