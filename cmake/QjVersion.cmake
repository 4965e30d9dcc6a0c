# qjversion: the header QjVersion.h with the project's version and release date, the one
# place the program takes them from.
string(REPLACE "-" "." QJ_RELEASE_DATE_DOTTED "${QJ_RELEASE_DATE}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/QjVersion.h.in ${CMAKE_BINARY_DIR}/generated/version/QjVersion.h @ONLY)
add_library(qjversion INTERFACE)
target_include_directories(qjversion INTERFACE ${CMAKE_BINARY_DIR}/generated/version)
