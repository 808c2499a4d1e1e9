# The installed kolv32 package for CMake:
#   find_package(kolv32 3 CONFIG REQUIRED)
#   target_link_libraries(host PRIVATE kolv32::kolv32)    # kolv32.h, kolv32.dll, and with
#                                                         # them kolv32::ivlib, which it loads
#   target_link_libraries(host PRIVATE kolv32::ivlib)     # ivlib.h, ivlib.dll alone
# Both are 32-bit x86 DLLs (kolv32-config-version.cmake refuses another
# pointer size).  A host links kolv32.lib with an MSVC-style linker and
# libkolv32.a with a GNU one; both bind by name.  At run time the DLLs must
# sit beside the host: $<TARGET_RUNTIME_DLLS:host> names them (for kolv32::kolv32
# both, as kolv32.dll does not start without ivlib.dll) for a copy.
get_filename_component(_kolv32_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(_kolv32_import "<dll>.lib")
else()
  set(_kolv32_import "lib<dll>.a")
endif()

foreach(_kolv32_dll IN ITEMS kolv32 ivlib)
  if(NOT TARGET kolv32::${_kolv32_dll})
    string(REPLACE "<dll>" "${_kolv32_dll}" _kolv32_implib "${_kolv32_import}")
    add_library(kolv32::${_kolv32_dll} SHARED IMPORTED)
    set_target_properties(kolv32::${_kolv32_dll} PROPERTIES
      IMPORTED_LOCATION "${_kolv32_prefix}/bin/${_kolv32_dll}.dll"
      IMPORTED_IMPLIB "${_kolv32_prefix}/lib/${_kolv32_implib}"
      INTERFACE_INCLUDE_DIRECTORIES "${_kolv32_prefix}/include")
  endif()
endforeach()

set_property(TARGET kolv32::kolv32 APPEND PROPERTY INTERFACE_LINK_LIBRARIES kolv32::ivlib)

unset(_kolv32_dll)
unset(_kolv32_implib)
unset(_kolv32_import)
unset(_kolv32_prefix)
