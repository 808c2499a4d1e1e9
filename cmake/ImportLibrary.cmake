# kolv_import_library(<target> DEF <file.def> OUTPUT <libname.a>)
#
# Makes, with `dlltool -k`, an import library for a DLL whose __stdcall
# exports carry plain names: the .def lists Name@N, the library resolves the
# compiler's _Name@N and imports Name.  <target> is an INTERFACE library that
# links it.
function(kolv_import_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF;OUTPUT" "")
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/${arg_OUTPUT})
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} -k -d ${arg_DEF} -l ${lib}
    DEPENDS ${arg_DEF}
    COMMENT "Import library ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${target}_file DEPENDS ${lib})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_file)
  target_link_libraries(${target} INTERFACE ${lib})
  set_target_properties(${target} PROPERTIES KOLV_IMPORT_LIBRARY ${lib})
endfunction()
