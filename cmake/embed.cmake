# Turns every file of a folder into a C++ table (path, bytes) compiled into the binary.
# tw_embed(<out var> <folder> <namespace> <glob: RECURSE or FLAT>)
function(tw_embed out_var dir ns mode)
  if(mode STREQUAL "RECURSE")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  else()
    file(GLOB files CONFIGURE_DEPENDS ${dir}/*)
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${ns}.cpp)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${dir} -DOUT=${out} -DNS=${ns}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
    COMMENT "Embedding ${rel}/")
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

# The page; the bridge's Lua scripts and the workflow-integration plugin, written into the editor;
# the music generation service's script, written beside the music engine.
tw_embed(TW_UI_EMBED_CPP ${CMAKE_SOURCE_DIR}/ui ui_embed RECURSE)
tw_embed(TW_SCRIPTS_EMBED_CPP ${CMAKE_SOURCE_DIR}/src/bridge/scripts bridge_scripts FLAT)
tw_embed(TW_PLUGIN_EMBED_CPP ${CMAKE_SOURCE_DIR}/src/bridge/plugin bridge_plugin FLAT)
tw_embed(TW_MUSIC_SERVICE_EMBED_CPP ${CMAKE_SOURCE_DIR}/src/music/service music_service FLAT)
# The modules manager's built-in manifests.
tw_embed(TW_MANIFESTS_EMBED_CPP ${CMAKE_SOURCE_DIR}/src/engine/manifests modules_manifests FLAT)

# The emoji tab's keyword and name data and its Lottie player, made from the pinned npm packages
# at build time and embedded beside the page (served as if they were in ui/).
find_program(TW_NODE node REQUIRED)
set(TW_UI_DATA_DIR ${CMAKE_BINARY_DIR}/generated/ui_data)
set(TW_UI_DATA_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/ui_data_embed.cpp)
add_custom_command(
  OUTPUT ${TW_UI_DATA_EMBED_CPP}
  COMMAND ${TW_NODE} ${CMAKE_SOURCE_DIR}/cmake/emoji_data.mjs ${CMAKE_SOURCE_DIR}/node_modules ${TW_UI_DATA_DIR}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${TW_UI_DATA_DIR} -DOUT=${TW_UI_DATA_EMBED_CPP} -DNS=ui_data_embed
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/emoji_data.mjs ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
          ${CMAKE_SOURCE_DIR}/package-lock.json
  COMMENT "Making the emoji data and the Lottie player")
