# kolv_import_library(<target> DEF <file.def> OUTPUT <libname.a> [MSVC_OUTPUT <name.lib>])
#
# Makes, with `dlltool -k`, an import library for a DLL whose __stdcall
# exports carry plain names: the .def lists Name@N, the library resolves the
# compiler's _Name@N and imports Name, by name.  <target> is an INTERFACE
# library that links it.
#
# dlltool names the library's members after the path given to -l, hence the
# bare name in the folder of the library: the same bytes wherever it is built.
#
# MSVC_OUTPUT also makes the same library for MSVC-style linkers (link.exe,
# lld-link) with llvm-dlltool, whose members carry the SafeSEH mark that those
# linkers want by default; GNU dlltool's do not.
function(kolv_import_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF;OUTPUT;MSVC_OUTPUT" "")
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT})
  set(libs ${lib})
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} -m i386 -k -d ${arg_DEF} -l ${arg_OUTPUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${arg_DEF}
    COMMENT "Import library ${arg_OUTPUT}"
    VERBATIM)
  if(arg_MSVC_OUTPUT)
    set(msvc_lib ${CMAKE_CURRENT_BINARY_DIR}/${arg_MSVC_OUTPUT})
    add_custom_command(
      OUTPUT ${msvc_lib}
      COMMAND ${KOLV_LLVM_DLLTOOL} -m i386 -k -d ${arg_DEF} -l ${msvc_lib}
      DEPENDS ${arg_DEF}
      COMMENT "Import library ${arg_MSVC_OUTPUT}"
      VERBATIM)
    list(APPEND libs ${msvc_lib})
  endif()
  add_custom_target(${target}_file DEPENDS ${libs})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_file)
  target_link_libraries(${target} INTERFACE ${lib})
  set_target_properties(${target} PROPERTIES KOLV_IMPORT_LIBRARIES "${libs}")
endfunction()

find_program(KOLV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16
             DOC "llvm-dlltool, for the import libraries of MSVC-style linkers" REQUIRED)
