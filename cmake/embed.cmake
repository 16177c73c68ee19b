# Turns every file under ui/ into a C++ table (path, bytes) compiled into the binary.
file(GLOB_RECURSE TW_UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
set(TW_UI_EMBED_CPP ${CMAKE_BINARY_DIR}/generated/ui_embed.cpp)
add_custom_command(
  OUTPUT ${TW_UI_EMBED_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DOUT=${TW_UI_EMBED_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  DEPENDS ${TW_UI_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_gen.cmake
  COMMENT "Embedding ui/")
