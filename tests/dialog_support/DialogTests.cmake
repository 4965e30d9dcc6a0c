# Shared by the dialog test folders: the one QApplication, the bridge fixture
# and the stand-in module pieces live beside this file.
set(QJ_DIALOG_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR})

# qj_add_dialog_test(NAME n MODULE m MODULE_SOURCES ... SOURCES ... LIBS ... [DESKTOP])
# A dialog test binary and the stand-in module it loads through the real
# bridge. The module is kept beside the tests, out of the program folder;
# the binary finds it through QJ_STANDIN_MODULE_DIR and QJ_STANDIN_MODULE.
# DESKTOP: as qj_add_gtest's.
function(qj_add_dialog_test)
  cmake_parse_arguments(D "DESKTOP" "NAME;MODULE" "MODULE_SOURCES;SOURCES;LIBS" ${ARGN})
  set(desktop)
  if(D_DESKTOP)
    set(desktop DESKTOP)
  endif()
  set(module_dir ${CMAKE_BINARY_DIR}/tests-bin/${D_NAME}-modules)
  corelink_add_module(${D_MODULE} SOURCES ${D_MODULE_SOURCES} LIBS Qt5::Widgets)
  set_target_properties(${D_MODULE} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${module_dir})
  target_include_directories(${D_MODULE} PRIVATE ${QJ_DIALOG_SUPPORT_DIR})

  qj_add_gtest(NAME ${D_NAME}
    SOURCES ${D_SOURCES}
    LIBS ${D_LIBS} Qt5::Test
    LABELS x11
    TIMEOUT 120
    ${desktop})
  if(TARGET ${D_NAME})
    add_dependencies(${D_NAME} ${D_MODULE})
    target_include_directories(${D_NAME} PRIVATE ${QJ_DIALOG_SUPPORT_DIR})
    target_compile_definitions(${D_NAME} PRIVATE
      QJ_STANDIN_MODULE_DIR="${module_dir}"
      QJ_STANDIN_MODULE="${D_MODULE}.dll"
      QJ_TEST_PROGRAM_NAME="${D_NAME}")
  endif()
endfunction()
