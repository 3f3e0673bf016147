# Writes a C++ source defining `NAME` (in namespace fennrel::mips2c) as the
# bytes of INPUT, null-terminated: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P
file(READ "${INPUT}" _hex HEX)
get_filename_component(_name "${INPUT}" NAME)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Sixteen bytes a line (CMake's expressions have no repeat count).
set(_line "")
foreach(_i RANGE 15)
  string(APPEND _line "0x[0-9a-f][0-9a-f],")
endforeach()
string(REGEX REPLACE "(${_line})" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${_name} by native/mips2c/embed_text.cmake: do not edit.\n"
     "namespace fennrel::mips2c {\nextern const char ${NAME}[] = {\n${_bytes}0x00};\n}  // namespace fennrel::mips2c\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
