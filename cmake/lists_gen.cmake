# Turns one of the program's lists (the commands, the event names) into lines of an X-macro that
# the C++ side expands. Every entry keeps its line number in the list (#line), so a compile error
# about an entry points at the list.
#   cmake -DLIST=<file> -DOUT=<file> -DKIND=commands|events -P lists_gen.cmake
# commands: each entry line becomes TW_COMMAND_LINE(R"tw(<line>)tw"); the C++ side reads it.
# events: each entry line is "kConstantName event-name" and becomes TW_EVENT(kName, "event-name").
# Lines that are empty or begin with "#" are comments.

file(READ ${LIST} text)
set(body "// Generated from ${LIST}; edit the list, not this file.\n")
set(number 0)
set(at 0)
string(LENGTH "${text}" size)
while(at LESS size)
  string(FIND "${text}" "\n" nl)
  if(nl EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${nl} line)
    math(EXPR rest "${nl} + 1")
    string(SUBSTRING "${text}" ${rest} -1 text)
  endif()
  string(LENGTH "${text}" size)
  math(EXPR number "${number} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(KIND STREQUAL "commands")
    if(line MATCHES "[\"\\\\()]")
      message(FATAL_ERROR "${LIST}:${number}: quotes, backslashes and brackets have no place in a command line")
    endif()
    string(APPEND body "#line ${number} \"${LIST}\"\nTW_COMMAND_LINE(R\"tw(${line})tw\")\n")
  elseif(KIND STREQUAL "events")
    if(NOT line MATCHES "^(k[A-Za-z0-9]+)[ \t]+([a-z0-9]+(-[a-z0-9]+)*)$")
      message(FATAL_ERROR "${LIST}:${number}: an event line is \"kConstantName event-name\"")
    endif()
    string(APPEND body "#line ${number} \"${LIST}\"\nTW_EVENT(${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\")\n")
  else()
    message(FATAL_ERROR "lists_gen: unknown KIND ${KIND}")
  endif()
endwhile()

file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
