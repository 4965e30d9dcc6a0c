// Files built into the program (cmake/QjEmbedFiles.cmake writes their table).
#pragma once

#include <cstddef>

struct EmbeddedFile {
    const char* name;  // relative to the folder they came from, "/" between parts
    const unsigned char* data;
    size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;
