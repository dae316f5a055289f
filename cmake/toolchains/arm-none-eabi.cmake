# Bare-metal ARM, with Debian's arm-none-eabi GCC and newlib (apt-get install gcc-arm-none-eabi
# libnewlib-arm-none-eabi). Programs link against newlib's stubs, with no operating system.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
# No program can link before the startup code is known: the compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXE_LINKER_FLAGS_INIT --specs=nosys.specs)
include("${CMAKE_CURRENT_LIST_DIR}/find_target_files.cmake")
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
