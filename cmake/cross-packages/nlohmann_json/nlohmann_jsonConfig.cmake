# nlohmann_json for a cross build: the library is headers only, so the build machine's copy
# serves any target. Only its own folder is put on the include path, never the whole of
# /usr/include, whose C library headers belong to the build machine.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_kelvane_json_include ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${_kelvane_json_include})
  if(NOT EXISTS ${_kelvane_json_include}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_kelvane_json_include}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_kelvane_json_include})
endif()
