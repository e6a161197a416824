# Writes a C++ source that holds the bytes of INPUT as array NAME.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}" "#include <cstddef>\n#include <cstdint>\nextern const uint8_t ${NAME}[];\nextern const size_t ${NAME_SIZE};\nalignas(4) const uint8_t ${NAME}[] = {\n${body}\n};\nconst size_t ${NAME_SIZE} = ${size};\n")
