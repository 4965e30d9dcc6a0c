# cmake -DOUTPUT=<file.cpp> -DROOT=<folder> -DFILES="a;b" -P QjEmbedFiles.cmake
# Writes a C++ source holding each file's bytes, for a program that must serve its own
# files and nothing else (no file system at run time). The source defines
# `const EmbeddedFile kEmbeddedFiles[]` and `const size_t kEmbeddedFileCount`, declared
# in EmbeddedFiles.h next to its user.
set(_out "// Generated from ${ROOT} by QjEmbedFiles.cmake: do not edit.\n#include \"EmbeddedFiles.h\"\n\nnamespace {\n")
set(_table "")
set(_index 0)
foreach(_file ${FILES})
  file(READ ${ROOT}/${_file} _hex HEX)
  string(LENGTH "${_hex}" _hexLength)
  math(EXPR _size "${_hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _out "const unsigned char kFile${_index}[] = {\n${_bytes}0};\n")
  string(APPEND _table "    {\"${_file}\", kFile${_index}, ${_size}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
string(APPEND _out "}  // namespace\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n${_table}};\nconst size_t kEmbeddedFileCount = ${_index};\n")
file(WRITE ${OUTPUT}.tmp "${_out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
