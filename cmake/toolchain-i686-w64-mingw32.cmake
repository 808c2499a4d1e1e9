# Cross-build for 32-bit x86 Windows with mingw-w64; programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KOLV_TRIPLET i686-w64-mingw32)
# posix for the hosts and tests (GoogleTest needs std::mutex); win32 for
# ivlib.dll, whose runtime must let it be unloaded (see ivlib/CMakeLists.txt).
set(KOLV_THREAD_MODEL posix CACHE STRING "mingw-w64 thread model of the C++ compiler: posix or win32")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOLV_THREAD_MODEL)
set(CMAKE_C_COMPILER   ${KOLV_TRIPLET}-gcc-${KOLV_THREAD_MODEL})
set(CMAKE_CXX_COMPILER ${KOLV_TRIPLET}-g++-${KOLV_THREAD_MODEL})
set(CMAKE_RC_COMPILER  ${KOLV_TRIPLET}-windres)
set(CMAKE_DLLTOOL      ${KOLV_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${KOLV_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
