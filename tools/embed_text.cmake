# Turns a text file into a C++ header with one string constant.
# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<constant> -P embed_text.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")KELVO_EMBED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\n\n"
     "namespace kelvo::tabs {\ninline constexpr std::string_view ${NAME} = R\"KELVO_EMBED(${content})KELVO_EMBED\";\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
