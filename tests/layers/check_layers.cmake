# Fails when a source file includes a header of a folder that its own folder
# may not use. Run as
#   cmake -DROOT=<source dir> -P check_layers.cmake
# The layers, from the bottom; a folder uses its own layer and those below:
#   engine                      the transfer task, the records, texts, plug-in
#                               glue (plugins/bandix_plugin.h is its interface)
#   devices                     sound devices, beside the engine: engine only
#   decoders, encoders, codings the codings (codings: their table): engine
#   files                       KC files and tape images: codings, engine
#   convert, analysis           libraries over the files: files and below
#   cli, ui, plugins, fuzz,     the front ends: everything below, devices
#   bench, tests, web           included; no front end uses another (tests
#                               may use ui, plugins and bench the tests' own
#                               helpers, which they test or share)
# Includes of other folders (a folder's own helpers, such as tests' support/)
# are not checked.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()

set(folders engine devices decoders encoders codings files convert analysis cli ui plugins fuzz bench tests web)
set(below_engine "")
set(below_devices engine)
set(below_decoders engine encoders codings)
set(below_encoders engine decoders codings)
set(below_codings engine decoders encoders)
set(below_files engine decoders encoders codings)
set(below_convert engine decoders encoders codings files)
set(below_analysis engine decoders encoders codings files)
set(front_ends_may engine decoders encoders codings files convert analysis devices)
foreach(front cli ui plugins fuzz bench web)
  set(below_${front} ${front_ends_may})
endforeach()
set(below_tests ${front_ends_may} ui plugins)
# The plug-in interface belongs to the engine, which implements it.
set(interface_headers "plugins/bandix_plugin.h")

set(violations "")
foreach(folder ${folders})
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${ROOT}"
       "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" used "${header}")
      if(used STREQUAL folder OR NOT used IN_LIST folders OR header IN_LIST interface_headers)
        continue()
      endif()
      if(NOT used IN_LIST below_${folder})
        list(APPEND violations "${source}: ${folder}/ may not include \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the layer graph:\n  ${text}")
endif()
message(STATUS "The includes follow the layer graph.")
