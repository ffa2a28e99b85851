# Writes the bytes of IN as a C++ array named NAME into the header OUT, so
# that the page is compiled into bandview and needs no file beside it.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Made from ${IN} at build time.\n#pragma once\n#include <string_view>\n"
  "inline constexpr char ${NAME}_bytes[] = {${bytes} 0};\n"
  "inline constexpr std::string_view ${NAME}(${NAME}_bytes, sizeof ${NAME}_bytes - 1);\n")
