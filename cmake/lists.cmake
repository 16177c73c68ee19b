# The program's lists, written once and expanded by the C++ side: the command table
# (src/commands/commands.list) and the event names (src/core/events.list). Their X-macro lines
# are generated into <build>/generated/lists/, which twlib puts on its include path.
set(TW_LISTS_DIR ${CMAKE_BINARY_DIR}/generated/lists)
set(TW_LIST_OUTPUTS "")
foreach(pair "commands:src/commands/commands.list" "events:src/core/events.list")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 kind)
  list(GET pair 1 list_file)
  set(out ${TW_LISTS_DIR}/${kind}.inc)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${CMAKE_SOURCE_DIR}/${list_file} -DOUT=${out} -DKIND=${kind}
            -P ${CMAKE_SOURCE_DIR}/cmake/lists_gen.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${list_file} ${CMAKE_SOURCE_DIR}/cmake/lists_gen.cmake
    COMMENT "Expanding ${list_file}")
  list(APPEND TW_LIST_OUTPUTS ${out})
endforeach()
add_custom_target(tw_lists DEPENDS ${TW_LIST_OUTPUTS})
