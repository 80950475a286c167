# Turns the KIV_MSG(id, "text") lines of the message table into the module's STRINGTABLE, so
# that the C++ table and the resources share one source. Resource scripts write a quote
# inside a text as two quotes. Run as: cmake -DIN=table.inc -DOUT=strings.rc -P this file.
file(READ "${IN}" content)
# Whole-text replacements only: list operations would split the texts at semicolons.
string(REGEX REPLACE "/\\*[^*]*\\*+([^/*][^*]*\\*+)*/" "" content "${content}")
string(REGEX REPLACE "KIV_MSG\\(([0-9]+), \"([^\n]*)\"\\)" "  \\1, \"\\2\"" content "${content}")
string(REPLACE "\\\"" "\"\"" content "${content}")
string(STRIP "${content}" content)
set(text "// Generated from platform/message_table.inc; do not edit.\nSTRINGTABLE\nBEGIN\n  ${content}\nEND\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUT}" "${text}")
endif()
