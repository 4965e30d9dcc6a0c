# Run by cpack once the package is made (CPACK_POST_BUILD_SCRIPTS): takes out the
# maintainer scripts CPack adds to call ldconfig (cmake/QjPackage.cmake says why), and
# packs the package again as dpkg-deb packs it.
foreach(_deb ${CPACK_PACKAGE_FILES})
  set(_tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig)
  file(REMOVE_RECURSE ${_tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${_deb} ${_tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(_script postinst postrm)
    if(EXISTS ${_tree}/DEBIAN/${_script})
      file(READ ${_tree}/DEBIAN/${_script} _text)
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|\n" ""
        _rest "${_text}")
      if(NOT _rest STREQUAL "")
        message(FATAL_ERROR "${_script} does more than call ldconfig:\n${_text}")
      endif()
      file(REMOVE ${_tree}/DEBIAN/${_script})
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${_tree} ${_deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${_tree})
endforeach()
