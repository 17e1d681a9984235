# Writes the bytes of INPUT into OUTPUT as a C++ array returned by FUNCTION (namespace orvane::shell::gtk).
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <cstdint>\n#include <span>\n\nnamespace orvane::shell::gtk {\n\nstd::span<const uint8_t> ${FUNCTION}() {\n  static const uint8_t bytes[] = {\n    ${bytes}\n  };\n  return bytes;\n}\n\n}  // namespace orvane::shell::gtk\n")
