# Cross-build for 32-bit x86 Windows with Clang, against mingw-w64's headers,
# libraries and GCC runtime (libstdc++, libgcc), linked by GNU ld; programs
# run under Wine.  Everything else is as in the GCC toolchain file.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-w64-mingw32.cmake)

# Debian keeps the GCC runtime in lib/gcc/i686-w64-mingw32/<version>-<thread
# model>, a folder name Clang does not take for a version.  A sysroot of two
# links gives it the layout it looks for, with the runtime of the thread model
# asked for.
file(GLOB kolv_gcc_dirs /usr/lib/gcc/${KOLV_TRIPLET}/*-${KOLV_THREAD_MODEL})
list(SORT kolv_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET kolv_gcc_dirs 0 kolv_gcc_dir)
get_filename_component(kolv_gcc_version ${kolv_gcc_dir} NAME)
string(REGEX REPLACE "-${KOLV_THREAD_MODEL}$" "" kolv_gcc_version ${kolv_gcc_version})
set(kolv_sysroot ${CMAKE_BINARY_DIR}/clang-sysroot-${KOLV_THREAD_MODEL})
file(MAKE_DIRECTORY ${kolv_sysroot}/lib/gcc/${KOLV_TRIPLET})
file(CREATE_LINK /usr/${KOLV_TRIPLET} ${kolv_sysroot}/${KOLV_TRIPLET} SYMBOLIC)
file(CREATE_LINK ${kolv_gcc_dir} ${kolv_sysroot}/lib/gcc/${KOLV_TRIPLET}/${kolv_gcc_version} SYMBOLIC)
set(CMAKE_SYSROOT ${kolv_sysroot})

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${KOLV_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${KOLV_TRIPLET})
set(CMAKE_DLLTOOL llvm-dlltool)
# The posix model's libstdc++ calls winpthread, which Clang links only when asked.
if(KOLV_THREAD_MODEL STREQUAL "posix")
  set(CMAKE_EXE_LINKER_FLAGS_INIT -pthread)
  set(CMAKE_SHARED_LINKER_FLAGS_INIT -pthread)
endif()
