# Turns every file under ui/ into a C++ table (path, bytes) compiled into the binary.
file(GLOB_RECURSE TW_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(TW_UI_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/ui_embed.cpp)
add_custom_command(
  OUTPUT ${TW_UI_EMBED_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${TW_UI_EMBED_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  DEPENDS ${TW_UI_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  COMMENT "Embedding ui/")

# The bridge's Lua scripts, carried inside the program and written into the editor.
file(GLOB TW_SCRIPT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/bridge/scripts/*)
set(TW_SCRIPTS_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/bridge_scripts_embed.cpp)
add_custom_command(
  OUTPUT ${TW_SCRIPTS_EMBED_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/src/bridge/scripts -DOUT=${TW_SCRIPTS_EMBED_CPP}
          -DNS=bridge_scripts -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  DEPENDS ${TW_SCRIPT_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  COMMENT "Embedding src/bridge/scripts/")

# The workflow-integration plugin's files, carried inside the program and written into the editor.
file(GLOB TW_PLUGIN_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/bridge/plugin/*)
set(TW_PLUGIN_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/bridge_plugin_embed.cpp)
add_custom_command(
  OUTPUT ${TW_PLUGIN_EMBED_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/src/bridge/plugin -DOUT=${TW_PLUGIN_EMBED_CPP}
          -DNS=bridge_plugin -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  DEPENDS ${TW_PLUGIN_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  COMMENT "Embedding src/bridge/plugin/")
