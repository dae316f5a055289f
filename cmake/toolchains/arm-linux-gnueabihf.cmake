# Linux on arm, with Debian's cross compilers (apt-get install g++-arm-linux-gnueabihf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
include("${CMAKE_CURRENT_LIST_DIR}/find_target_files.cmake")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
