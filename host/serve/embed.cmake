# Writes OUT, a C++ source holding the bytes of IN as sdcserve::kPage (the
# page served at GET /, one self-contained file embedded at build time).
file(READ "${IN}" bytes HEX)
string(LENGTH "${bytes}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${bytes}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp"
  "// Generated from host/serve/page/index.html by host/serve/embed.cmake.\n"
  "#include <cstddef>\nnamespace sdcserve {\n"
  "extern const char kPage[];\nextern const size_t kPageSize;\n"
  "const char kPage[] = {\n${body}'\\0'};\nconst size_t kPageSize = ${size};\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
