# Linux on riscv64, with Debian's cross compilers (apt-get install g++-riscv64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)
include("${CMAKE_CURRENT_LIST_DIR}/find_target_files.cmake")
set(CMAKE_FIND_ROOT_PATH /usr/riscv64-linux-gnu)
